# shellcheck shell=sh
# The update, with one second of its waits lasting a real second, and from
# the moment its settle begins (the progress at P 60) two senders of
# SIGHUP and SIGTERM (/.sandbox/storm, storm_sender.sh) at the run; the
# times of the first signal and of the run's end in /.sandbox/storm.start
# and /.sandbox/storm.end.
( while ! grep -q '^P:60:' /tmp/update.progress 2>/dev/null; do sleep 0.002; done
  for d in /proc/[0-9]*; do [ "$(cat "$d/comm" 2>/dev/null)" = updater ] && echo "${d#/proc/}"; done | sort -n | head -n 1 > /.sandbox/storm.pid
  date +%s%N > /.sandbox/storm.start
  /bin/sh /.sandbox/storm HUP & /bin/sh /.sandbox/storm TERM & wait ) &
UPDATER_TEST_WAIT_MS=1000 /upd@te/updater -v /volume1; rc=$?
date +%s%N > /.sandbox/storm.end
wait; exit $rc
