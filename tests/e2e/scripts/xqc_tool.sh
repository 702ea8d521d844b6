# shellcheck shell=sh
# The virtual machine cluster's tool: each question that has an answer ends
# with it as the exit status, any other with 98.  The test puts in front of
# it: size (--cluster-size), all_stopped (--is-all-vm-stop-in-cluster),
# prepare (--orx-upgrade-prepare) and rollback
# (--orx-upgrade-prepare-rollback), each empty where it has no answer.
: "${size?}" "${all_stopped?}" "${prepare?}" "${rollback?}"
answer() { [ -n "$1" ] && exit "$1"; }
case "$1" in
--cluster-size) answer "$size" ;;
--is-all-vm-stop-in-cluster) answer "$all_stopped" ;;
--orx-upgrade-prepare) answer "$prepare" ;;
--orx-upgrade-prepare-rollback) answer "$rollback" ;;
esac
exit 98
