# shellcheck shell=sh
# The checksum tool over the POSIX one, failing at the staged archive's
# line while /.sandbox/cksum.fails exists.
[ -e /.sandbox/cksum.fails ] && case "$3" in VelmUpgrade.tar*) exit 1;; esac
shift 2
exec /usr/bin/cksum.posix "$@"
