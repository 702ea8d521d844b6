# shellcheck shell=sh
# -b killed with SIGKILL while its flash tool works, a second -b and an
# update started meanwhile, then, once the tool has ended, what the dead
# run left and the next run.  The statuses and what was found are noted in
# /.sandbox.  The test puts in front of it the functions prepare_next (the
# shell lines before the next run) and next_run.
cd /upd@te || exit 99
/upd@te/updater -b /upd@te & first=$!
i=0; while [ ! -e /.sandbox/tool.started ] && [ $i -lt 400 ]; do sleep 0.01; i=$((i+1)); done
kill -KILL $first; wait $first; echo $? > /.sandbox/first.rc
/upd@te/updater -b /upd@te; echo $? > /.sandbox/second.rc
/upd@te/updater -v /volume1; echo $? > /.sandbox/third.rc
[ -e /.sandbox/tool.ended ] && echo 'the tool ended too soon' >&2
i=0; while [ ! -e /.sandbox/tool.ended ] && [ $i -lt 400 ]; do sleep 0.01; i=$((i+1)); done
grep -c ' /boot/efi ' /proc/mounts > /.sandbox/esp.after.kill
cat /proc/sys/kernel/hardlockup_panic > /.sandbox/panic.after.kill
prepare_next
next_run; rc=$?
grep -c ' /boot/efi ' /proc/mounts > /.sandbox/esp.end
exit $rc
