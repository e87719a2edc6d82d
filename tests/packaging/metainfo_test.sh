#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Validates the software-centre listings as the package installs them, and checks that each
# names a desktop entry and screenshots that the source tree holds.
# Usage: metainfo_test.sh METAINFO_DIR SOURCE_DIR
set -euo pipefail

metainfo_dir=$1
source_dir=$2

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

# The text between each <TAG ...> and </TAG> of a listing, one a line.
values() { grep -o "<$2[^>]*>[^<]*</$2>" "$1" | sed 's/<[^>]*>//g'; }

# Each file named by a listing's TAG, after its last "/", must be one in FOLDER.
names_exist() {
    local listing=$1 tag=$2 folder=$3 value found=0
    while read -r value; do
        found=1
        [ -f "$folder/${value##*/}" ] || { echo "no $folder/${value##*/}"; return 1; }
    done < <(values "$listing" "$tag")
    [ "$found" -eq 1 ] || { echo "no <$tag>"; return 1; }
}

listings=("$metainfo_dir"/*.metainfo.xml)
[ "${#listings[@]}" -eq 2 ] || { echo "expected two listings, found: ${listings[*]}"; exit 1; }
for listing in "${listings[@]}"; do
    name=${listing##*/}
    check "$name validates" appstreamcli validate --no-net --pedantic "$listing"
    check "$name launches a desktop entry of the package" \
        names_exist "$listing" launchable "$source_dir/packaging/desktop"
done
pellora=$metainfo_dir/example.pellora.Pellora.metainfo.xml
check "the tray application's screenshots are those of docs/screenshots" \
    names_exist "$pellora" image "$source_dir/docs/screenshots"

end_checks
