# shellcheck shell=sh
# Freezes the whole run where it is, as a power cut finds it: every process
# of the run's pid namespace but its init (pid 1) and this one is stopped
# (again, until a pass over them finds none new: a fork under way ends in a
# child that the first pass did not see).  Once each of them has stopped (a
# process inside a system call stops at its end; one asleep in the kernel
# where no signal reaches it, a parent waiting for its vfork child, say,
# runs none of its own code again and counts as stopped), /.sandbox/frozen.at
# holds the moment, as given in the arguments, and /.sandbox/frozen says so.
# The test then copies the disks and writes /.sandbox/thaw; all of them are
# killed then, with nothing of theirs run after the copy.
self=$$
stopped=' '
more=1
while [ "$more" = 1 ]; do
  more=0
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    if [ "$p" = 1 ] || [ "$p" = "$self" ]; then continue; fi
    case $stopped in *" $p "*) continue ;; esac
    if kill -STOP "$p" 2>/dev/null; then stopped="$stopped$p "; more=1; fi
  done
done
for p in $stopped; do
  # The third field of the process's stat, after its name in parentheses.
  while read -r line 2>/dev/null < "/proc/$p/stat"; do
    state=${line##*) }
    case ${state%% *} in T|t|Z|X|D) break ;; esac
    sleep 0.005
  done
done
printf '%s\n' "$*" > /.sandbox/frozen.at
: > /.sandbox/frozen
while [ ! -e /.sandbox/thaw ]; do sleep 0.005; done
for p in $stopped; do kill -KILL "$p" 2>/dev/null; done
