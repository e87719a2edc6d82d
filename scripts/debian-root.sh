#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the "package" preset and a clean Debian 12 root (debootstrap,
# minbase) holding its dependencies and the named extra packages, cached as a tar file under
# build/debian-root by that list. Prints the package's path, then the root tar's.
# usage: debian-root.sh SOURCE_DIR NAME MIRROR [EXTRA_PACKAGE...]
# NAME tells the roots of different users apart: each keeps only its newest tar.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
name=$2
mirror=$3
shift 3
cache_dir=$source_dir/build/debian-root
build_dir=$source_dir/build/package

mkdir -p "$cache_dir"
rm -f "$build_dir"/pellora_*.deb
(cd "$source_dir" && cmake --workflow --preset package) >"$cache_dir/package-build.log" 2>&1 ||
    { cat "$cache_dir/package-build.log" >&2; exit 1; }
debs=("$build_dir"/pellora_*.deb)
deb=${debs[0]}

# Each dependency by its first alternative, without version: the archive has the newest.
dependencies=$( (dpkg-deb --field "$deb" Depends Recommends && printf '%s\n' "$@") |
    sed 's/^[A-Za-z]*: //' | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' |
    grep -v '^$' | sort -u | paste -sd, -)
root_tar=$cache_dir/$name-bookworm-minbase-$(echo "$dependencies" | sha256sum | cut -c1-16).tar
if [ ! -f "$root_tar" ]; then
    rm -f "$cache_dir/$name"-bookworm-minbase-*.tar
    scratch=$(mktemp -d "$cache_dir/debootstrap.XXXXXX")
    debootstrap --variant=minbase --include="$dependencies" bookworm "$scratch" "$mirror" \
        >"$cache_dir/debootstrap-$name.log" 2>&1 ||
        { tail -30 "$cache_dir/debootstrap-$name.log" >&2; rm -rf "$scratch"; exit 1; }
    tar -C "$scratch" -cf "$root_tar.partial" .
    rm -rf "$scratch"
    mv "$root_tar.partial" "$root_tar"
fi
echo "$deb"
echo "$root_tar"
