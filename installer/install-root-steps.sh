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

# Root creates the shared folder only where no other account can move a link into
# its way. The data root is taken as written, never through a link: every folder
# of that path, from the top down, is no link and belongs to root, and is writable
# by root alone, or is a sticky folder of root's such as /tmp, in which only an
# entry's owner may move it (the next folder down is then checked as root's). The
# shared folder itself is the group's to write in.
refuse() { echo "install-root-steps.sh: refusing the folder $1: $2" >&2; exit 1; }
check_folder() {  # folder, permission bits that others may hold, "sticky" when a sticky folder of root's will do
  local dir="$1" allowed="$2" sticky="${3:-}" owner mode
  [ -L "$dir" ] && refuse "$dir" "it is a symbolic link"
  [ -e "$dir" ] || return 0
  [ -d "$dir" ] || refuse "$dir" "it is not a folder"
  read -r owner mode < <(stat -c '%u %a' "$dir")
  [ "$owner" = 0 ] || refuse "$dir" "it belongs to a user other than root"
  [ -n "$sticky" ] && [ -k "$dir" ] && return 0
  (( (8#$mode & 8#022 & ~8#$allowed) == 0 )) || refuse "$dir" "it is writable by users other than root"
}
case "$DATA_ROOT" in
  /*) ;;
  *) refuse "$DATA_ROOT" "it is not an absolute path" ;;
esac
IFS=/ read -r -a parts <<< "${DATA_ROOT#/}"
up=""
for (( i = 0; i < ${#parts[@]}; i++ )); do
  part="${parts[i]}"
  [ -z "$part" ] && continue  # a doubled slash
  case "$part" in
    .|..) refuse "$DATA_ROOT" "its path goes through . or .." ;;
  esac
  up="$up/$part"
  # Every folder above the data root; the data root itself is checked below.
  if (( i < ${#parts[@]} - 1 )); then check_folder "$up" 0 sticky; fi
done
DATA_ROOT="${up:-/}"
check_folder "$DATA_ROOT" 0
check_folder "$DATA_ROOT/Quillmont" 0
check_folder "$DATA_ROOT/Quillmont/Orvath4Part11" 020

getent group "$GROUP" >/dev/null || groupadd --system "$GROUP"
for u in "$@"; do usermod -a -G "$GROUP" "$u"; done

install -d -m 0755 "$DATA_ROOT/Quillmont"
install -d -m 2770 -o root -g "$GROUP" "$DATA_ROOT/Quillmont/Orvath4Part11"

install -D -m 0644 "$PAM_SERVICE" /etc/pam.d/orvath4part11

command -v update-mime-database >/dev/null && update-mime-database "$PREFIX/share/mime" || true
command -v update-desktop-database >/dev/null && update-desktop-database "$PREFIX/share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$PREFIX/share/icons/hicolor" || true
echo "Installed the shared data folder $DATA_ROOT/Quillmont/Orvath4Part11 for the group $GROUP"
