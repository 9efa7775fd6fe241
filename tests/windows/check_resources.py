# SPDX-License-Identifier: MIT
"""Checks what Explorer shows of a Windows program: its version information,
icon and manifest. Usage: check_resources.py PROGRAM.exe VERSION"""

import pathlib
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
POLISH = 0x0415  # LANG_POLISH, SUBLANG_DEFAULT
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def main():
    program, version = pathlib.Path(sys.argv[1]), sys.argv[2]
    pe = pefile.PE(str(program))
    strings = {}
    for info in pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    expected = {"ProductName": "Kwadrel", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": program.name, "InternalName": program.stem}
    failures = [f"{key} is {strings.get(key)!r}, not {value!r}"
                for key, value in expected.items() if strings.get(key) != value]
    if "zespół Kwadrel" not in strings.get("LegalCopyright", ""):
        failures.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    if not strings.get("FileDescription"):
        failures.append("no FileDescription")
    types = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    for kind, name in ((RT_ICON, "icon"), (RT_GROUP_ICON, "icon group"), (RT_VERSION, "version"),
                       (RT_MANIFEST, "manifest")):
        if kind not in types:
            failures.append(f"no {name} resource")
    for kind, entry in types.items():
        for resource in entry.directory.entries:
            for language in resource.directory.entries:
                if language.id != POLISH:
                    failures.append(f"resource {kind}/{resource.id} has language {language.id:#06x}, "
                                    f"not Polish ({POLISH:#06x})")
    if RT_MANIFEST in types:
        data = types[RT_MANIFEST].directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(data.OffsetToData, data.Size).decode()
        for wanted in ('level="asInvoker"', WINDOWS_10, "<ws2:longPathAware>true</ws2:longPathAware>"):
            if wanted not in manifest:
                failures.append(f"the manifest lacks {wanted}")
    for failure in failures:
        print(f"FAIL: {program.name}: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
