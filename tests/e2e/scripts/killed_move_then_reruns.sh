# shellcheck shell=sh
# The run killed at a move of its staging (at the test point before it:
# the test puts in front point_program, the test point program), the one
# after it with a staging that fails (cksum_staging_fails.sh) and what that
# one left (/.sandbox/snapshot second), then one more run.
: "${point_program?}"
UPDATER_TEST_POINT_PROGRAM=$point_program /upd@te/updater -v /volume1; echo $? > /.sandbox/first.rc
i=0; while [ ! -e /.sandbox/stop.children ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
: > /.sandbox/cksum.fails
/upd@te/updater -v /volume1; echo $? > /.sandbox/second.rc
/.sandbox/snapshot second
rm /.sandbox/cksum.fails
/upd@te/updater -v /volume1
