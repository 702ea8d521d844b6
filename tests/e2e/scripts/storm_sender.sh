# shellcheck shell=sh
# Sends the signal given as its argument to the process in
# /.sandbox/storm.pid as fast as it can, until that process is gone.
pid=$(cat /.sandbox/storm.pid)
while kill -"$1" "$pid" 2>/dev/null; do :; done
