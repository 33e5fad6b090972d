#!/bin/bash
# What the guest's plain user runs is copied where it may read it: a
# program in a checkout that only its owner may enter (mktemp -d makes one
# 0700, as a Debian home is) runs, from its copy, as another user, with its
# resource folder beside it; the checkout itself stays closed to that user.
#   readable_copy_test.sh KIVO_RESTORE
# Needs root to run as another user (setpriv); skipped (77) otherwise.
set -u
HERE=$(dirname "$(readlink -f "$0")")
PROGRAM=$(readlink -f "$1")
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: running as another user needs root and setpriv"
  exit 77
fi
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$HERE/guest_lib.sh"

# A checkout only its owner may enter, holding the program and its resources.
CHECKOUT=/home/owner/kivo/build/bin
mkdir -p "$ROOT$CHECKOUT" && chmod 0700 "$ROOT/home/owner"
cp "$PROGRAM" "$ROOT$CHECKOUT/" && cp -R "$(dirname "$PROGRAM")"/*.Resources "$ROOT$CHECKOUT/"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody test -x "$ROOT$CHECKOUT/$(basename "$PROGRAM")" && fail "the closed checkout was readable to another user"

COPY=$(readable_copy "$ROOT" "$CHECKOUT/$(basename "$PROGRAM")" /run/kivo-vm/bin) || fail "readable_copy failed"
[ "$COPY" = "/run/kivo-vm/bin/$(basename "$PROGRAM")" ] || fail "the copy is named $COPY"
for r in "$(dirname "$PROGRAM")"/*.Resources; do
  [ -d "$ROOT/run/kivo-vm/bin/$(basename "$r")" ] || fail "the resources $(basename "$r") were not copied"
done
# The parents a chrooted user passes through are open to it.
chmod 0755 "$ROOT" "$ROOT/run" "$ROOT/run/kivo-vm"
OUT=$(as_nobody env -i PATH=/usr/bin:/bin "$ROOT$COPY" --version 2>&1) || fail "the copy does not run as another user: $OUT"
case "$OUT" in kivo-restore\ *) ;; *) fail "the copy said: $OUT" ;; esac
# Its texts come from the resources beside it: a run that reads them.
OUT=$(as_nobody env -i PATH=/usr/bin:/bin LC_ALL=de_DE.UTF-8 "$ROOT$COPY" --help 2>&1) || fail "the copy's help failed: $OUT"
[ -n "$OUT" ] || fail "the copy printed no help"
echo "PASS: $COPY runs as another user"
