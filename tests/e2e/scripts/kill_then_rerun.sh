# shellcheck shell=sh
# Two update runs in one appliance session, the first one stopped or killed
# at a step, and what the first left noted in between.  The test puts in
# front of it: first_wait_ms (the test build's milliseconds per second of
# waiting in the first run), point_program (the test point program, or
# empty), probe (1: start an update at once after the first run ended, while
# the step's program works; its status in /.sandbox/probe.rc), staging_fails
# (1: the second run's staging fails) and real_cp.
# Standard output ends with the mounts the second run left.
: "${first_wait_ms?}" "${point_program?}" "${probe?}" "${staging_fails?}" "${real_cp?}"
mounts() { grep -E ' (/tmp/bootmnt|/boot/efi|/tmpRoot) ' /proc/mounts | cut -d' ' -f2; }
if [ -n "$point_program" ]; then
  env "UPDATER_TEST_WAIT_MS=$first_wait_ms" "UPDATER_TEST_POINT_PROGRAM=$point_program" /upd@te/updater -v /volume1
else
  env "UPDATER_TEST_WAIT_MS=$first_wait_ms" /upd@te/updater -v /volume1
fi
echo $? > /.sandbox/kill.rc
if [ "$probe" = 1 ]; then
  /upd@te/updater -v /volume1; echo $? > /.sandbox/probe.rc
  [ -e /.sandbox/stop.children ] && echo 'the program ended before the probe' >&2
fi
# The step's program that SIGKILL orphaned finishes its work.
i=0; while [ ! -e /.sandbox/stop.children ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
mounts > /.sandbox/kill.mounts
cat /tmp/update.progress > /.sandbox/kill.progress
mkdir -p /.sandbox/peek /.sandbox/kill.boot && mount -t ext2 /dev/velmboot2 /.sandbox/peek &&
  "$real_cp" -a /.sandbox/peek/. /.sandbox/kill.boot/ && umount /.sandbox/peek || echo peek failed >&2
[ -d /volume1/velmb@ckup ] && "$real_cp" -a /volume1/velmb@ckup /.sandbox/kill.backup
mkdir /.sandbox/kill.volume && "$real_cp" -a /volume1/. /.sandbox/kill.volume/
[ "$staging_fails" = 1 ] && : > /.sandbox/xz.fails
env UPDATER_TEST_WAIT_MS=1 /upd@te/updater -v /volume1; rc=$?
mounts
exit $rc
