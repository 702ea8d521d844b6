# shellcheck shell=sh
# A program that sends a signal to the run the nth time its arguments
# match, then waits a little, does its work and notes that it finished;
# every other call only does the work.  The rig puts in front of it: nth,
# stopper (the program that sends the signal to the run) and sig (the
# signal), and the functions matches (whether the arguments match) and work
# (what the program does).
: "${nth:?}" "${stopper:?}" "${sig:?}"
if matches "$@"; then
  echo x >> /.sandbox/stop.matches
  if [ ! -e /.sandbox/stop.sent ] && [ "$(wc -l < /.sandbox/stop.matches)" -ge "$nth" ]; then
    : > /.sandbox/stop.sent; "$stopper" "$sig"; sleep 0.5
    work "$@"; rc=$?
    echo finished >> /.sandbox/stop.children; exit $rc
  fi
fi
work "$@"
