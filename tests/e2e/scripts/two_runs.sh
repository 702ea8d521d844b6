# shellcheck shell=sh
# Two runs started together: the second once the first waits in its status
# dump (hold_first_run.sh); the report files before and after the second,
# and both statuses, noted in /.sandbox.
/upd@te/updater -v /volume1 & first=$!
while [ ! -e /.sandbox/first-in ]; do sleep 0.05; done
report() { for f in /tmp/update.progress /tmp/update.message /var/log/velmupdate.log; do
  echo "== $f"; cat $f 2>/dev/null; done; }
report > /.sandbox/report.before
/upd@te/updater -v /volume1; echo $? > /.sandbox/second.rc
report > /.sandbox/report.after
: > /.sandbox/second-done
wait $first; echo $? > /.sandbox/first.rc
