# shellcheck shell=sh
# The update while user 1000 runs /home/user/race (backup_racer.sh), which
# is stopped once the run has ended.
setpriv --reuid=1000 --regid=1000 --clear-groups /bin/sh /home/user/race &
racer=$!
/upd@te/updater -v /volume1; rc=$?
: > /.sandbox/race.stop; wait $racer; exit $rc
