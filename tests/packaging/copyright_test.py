# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the package's copyright file as dpkg's machine-readable format and checks that every
file is under the GPL, version 3 or later, whose text the file points to, and that the
source tree's LICENSE is that text.
Usage: copyright_test.py COPYRIGHT_FILE LICENSE_FILE"""
import sys

from debian.copyright import Copyright, LicenseParagraph

with open(sys.argv[1], encoding="utf-8") as file:
    copyright = Copyright(file, strict=True)

GPL = "/usr/share/common-licenses/GPL-3"
standalone = {paragraph.license.synopsis: paragraph.license.text
              for paragraph in copyright.all_paragraphs()
              if isinstance(paragraph, LicenseParagraph)}
failures = []
files_paragraphs = list(copyright.all_files_paragraphs())
if not files_paragraphs:
    failures.append("no Files paragraph")
for paragraph in files_paragraphs:
    license = paragraph.license
    if not paragraph.copyright:
        failures.append(f"{paragraph.files}: no Copyright")
    if license.synopsis != "GPL-3+":
        failures.append(f"{paragraph.files}: licence {license.synopsis}, not GPL-3+")
    elif GPL not in (license.text or standalone.get(license.synopsis) or ""):
        failures.append(f"{paragraph.files}: the licence text does not point to {GPL}")
if files_paragraphs and files_paragraphs[0].files != ("*",):
    failures.append("the first Files paragraph does not cover every file")
if copyright.header.upstream_name != "Pellora":
    failures.append(f"Upstream-Name is {copyright.header.upstream_name}")
with open(sys.argv[2], "rb") as license_file, open(GPL, "rb") as gpl:
    if license_file.read() != gpl.read():
        failures.append(f"{sys.argv[2]} is not the text of {GPL}")

for failure in failures:
    print("FAILED:", failure)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
