#!/bin/sh
# Cuts ICU's data library down to the items the program uses and writes it as
# an assembler source that defines the data symbol ICU's libraries look for.
#   icu_root_data.sh ICUPKG GENCCODE LIBICUDATA.a MAJOR OUT.S ITEM...
# The data archive holds one object whose read-only section is the whole
# common data file; icupkg takes the items out of it into a new package, and
# genccode turns the package into the source.
set -eu
icupkg=$1
genccode=$2
archive=$3
major=$4
out=$5
shift 5
name=icudt${major}l
work=$out.work
rm -rf "$work"
mkdir -p "$work/items" "$work/package"
(cd "$work" && ar x "$archive")
objects=$(cd "$work" && ls ./*.o)
if [ "$objects" != "./${name}_dat.o" ]; then
    echo "icu_root_data.sh: $archive holds $objects, not ${name}_dat.o" >&2
    exit 1
fi
objcopy -O binary --only-section=.rodata "$work/${name}_dat.o" "$work/$name.dat"
printf '%s\n' "$@" > "$work/items.txt"
"$icupkg" -d "$work/items" -x "$work/items.txt" "$work/$name.dat"
"$icupkg" -tl -s "$work/items" -a "$work/items.txt" new "$work/package/$name.dat"
"$genccode" -q -a gcc -e "icudt$major" -d "$work" "$work/package/$name.dat"
mv "$work/${name}_dat.S" "$out"
rm -rf "$work"
