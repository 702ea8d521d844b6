# shellcheck shell=sh
# The wrapper of one outside program in the fault-injection rig.  The rig
# puts in front of it: tool (the program's name), fault_dir (where the real
# programs are) and run_tool (a function that does the program's work).
# It counts the calls, notes each one in /.sandbox/fault.calls, and fails
# the call that /.sandbox/fault.at names ("N MODE"): it exits with 1
# ("status"), is killed by a signal ("signal"), finds boot partition 2 full
# when a copy onto it begins ("full"), or leaves the partition full after
# the call has run, until the next call ("fullafter").
: "${tool?}" "${fault_dir?}"
read -r n < /.sandbox/fault.count; n=$((n+1)); echo $n > /.sandbox/fault.count
echo "$n $tool $*" >> /.sandbox/fault.calls
read -r at mode < /.sandbox/fault.at
if [ "$mode" = fullafter ] && [ "$n" -gt "$at" ] && [ -e /tmp/bootmnt/.full ]; then
  "$fault_dir/rm" -f /tmp/bootmnt/.full
fi
if [ "$n" = "$at" ]; then
  [ "$mode" = signal ] && kill -KILL $$
  if [ "$mode" = fullafter ]; then
    (run_tool "$@"); rc=$?
    dd if=/dev/zero of=/tmp/bootmnt/.full bs=1k 2>/dev/null; exit $rc
  fi
  [ "$mode" = full ] || exit 1
  # The partition full: the target goes, a filler takes every free block,
  # the copy runs, and the filler goes again.
  if [ "$tool" = cp ]; then
    # The copy's last two arguments: its source and its destination.
    src=; dst=
    for arg; do src=$dst; dst=$arg; done
    case "$dst" in /tmp/bootmnt) t="$dst/${src##*/}" ;; /tmp/bootmnt/*) t="$dst" ;; *) t= ;; esac
    if [ -n "$t" ]; then
      rm -f "$t"; dd if=/dev/zero of=/tmp/bootmnt/.full bs=1k 2>/dev/null
      "$fault_dir/cp" "$@"; rc=$?; rm -f /tmp/bootmnt/.full; exit $rc
    fi
  fi
fi
run_tool "$@"
