# shellcheck shell=sh
# The status dump that, at its first call (in the install), starts a
# watcher that sends sig to the run once boot partition 2 is unmounted for
# the settle, and notes that it finished.  The test puts in front of it:
# stopper (the program that sends the signal to the run) and sig.
: "${stopper:?}" "${sig:?}"
[ -e /.sandbox/stop.sent ] && exit 0; : > /.sandbox/stop.sent
( while grep -q ' /tmp/bootmnt ' /proc/mounts; do sleep 0.01; done
  "$stopper" "$sig"; echo finished >> /.sandbox/stop.children ) </dev/null >/dev/null 2>&1 &
