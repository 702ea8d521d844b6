# shellcheck shell=sh
# The status dump of the first run: the first call waits (boot partition 2
# mounted) until the second run has ended, at most five seconds; every
# later call ends at once.
[ -e /.sandbox/first-in ] && exit 0
: > /.sandbox/first-in
i=0; while [ ! -e /.sandbox/second-done ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
