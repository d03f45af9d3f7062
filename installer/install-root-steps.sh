#!/usr/bin/env bash
# The installation steps that need root, after `cmake --install build --prefix P`,
# run as installed there (P/share/orvath4part11/install-root-steps.sh): the script
# takes its files from its own folder and the prefix from where it lies, unless
# PREFIX is given.
#   - the group "orvath" (or ORVATH_GROUP) of the laboratory's accounts;
#   - the shared data folder of the compliance edition, owned by that group,
#     mode 2770 (set-group-id), nothing in it world-readable or writable;
#   - the PAM service of the identity check;
#   - the desktop's MIME and application databases refreshed.
# Usage: sudo bash install-root-steps.sh [user ...]   (users to add to the group)
set -euo pipefail
SHARE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
PREFIX="${PREFIX:-$(cd "$SHARE/../.." && pwd -P)}"
GROUP="${ORVATH_GROUP:-orvath}"
DATA_ROOT="${ORVATH_ALLUSERS_DATA_DIR:-/var/lib}"
PAM_SERVICE="$SHARE/pam/orvath4part11"

# Without the installed PAM service nothing is changed: no group, no folder.
if [ ! -f "$PAM_SERVICE" ]; then
  echo "install-root-steps.sh: the PAM service $PAM_SERVICE is missing; run the script" \
    "where \`cmake --install\` put it" >&2
  exit 1
fi

getent group "$GROUP" >/dev/null || groupadd --system "$GROUP"
for u in "$@"; do usermod -a -G "$GROUP" "$u"; done

install -d -m 0755 "$DATA_ROOT/Quillmont"
install -d -m 2770 -o root -g "$GROUP" "$DATA_ROOT/Quillmont/Orvath4Part11"

install -D -m 0644 "$PAM_SERVICE" /etc/pam.d/orvath4part11

command -v update-mime-database >/dev/null && update-mime-database "$PREFIX/share/mime" || true
command -v update-desktop-database >/dev/null && update-desktop-database "$PREFIX/share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$PREFIX/share/icons/hicolor" || true
echo "Installed the shared data folder $DATA_ROOT/Quillmont/Orvath4Part11 for the group $GROUP"
