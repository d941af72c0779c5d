#!/usr/bin/env bash
# Unpacks a package into an empty folder as its own tools would place its
# files: a Debian package as dpkg -x, an RPM as rpm2cpio, a tarball or a zip
# as they are. The end-to-end table then runs on the programs in it.
# Usage: unpack.sh PACKAGE FOLDER
set -euo pipefail
package="$1"
folder="$2"
rm -rf "$folder"
mkdir -p "$folder"
case "$package" in
*.deb) dpkg -x "$package" "$folder" ;;
*.rpm) (cd "$folder" && rpm2cpio "$package" | cpio -idm --quiet) ;;
*.tar.gz) tar xzf "$package" -C "$folder" ;;
*.zip) unzip -q "$package" -d "$folder" ;;
*) echo "unpack.sh: no way to unpack $package" >&2; exit 2 ;;
esac
echo "unpacked $(basename "$package") into $folder"
