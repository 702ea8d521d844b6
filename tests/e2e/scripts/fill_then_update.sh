# shellcheck shell=sh
# The volume filled up to pages_free free pages of 4 KB, then the update.
# The test puts in front of it: pages_free.
: "${pages_free:?}"
avail=$(stat -f -c %a /volume1)
dd if=/dev/zero of=/volume1/filler bs=4096 count=$((avail - pages_free)) 2>/dev/null
/upd@te/updater -v /volume1
