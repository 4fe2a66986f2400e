#!/bin/sh
# Prepares what a Windows program cannot make under Wine: a Unix symbolic link
# to the launcher in another folder, and a drive letter for a folder of its own.
# Wine 8 and 10 alike report success for CreateSymbolicLinkW and make nothing,
# so the link is made here, as a Unix link, which Wine follows as Windows
# follows a file symbolic link.
# Usage: prepare_links.sh SCRATCH WINEPREFIX LAUNCHER STAND_IN
set -eu
scratch=$1 prefix=$2 launcher=$3 standin=$4

rm -rf "$scratch/links" "$scratch/drive root"
mkdir -p "$scratch/links/target" "$scratch/links/elsewhere" "$scratch/drive root"

# The link's folder has no interpreter: only its target's has.
cp "$launcher" "$scratch/links/target/launcher.exe"
cp "$standin" "$scratch/links/target/python.exe"
ln -s "$scratch/links/target/launcher.exe" "$scratch/links/elsewhere/launcher.exe"

# Drive L: is that folder alone, so no other test's files are named through it.
cp "$launcher" "$scratch/drive root/launcher.exe"
cp "$standin" "$scratch/drive root/python.exe"
ln -sfn "$scratch/drive root" "$prefix/dosdevices/l:"
