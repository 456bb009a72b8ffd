#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a Windows .exe of the zip and checks what Windows will see in it:
the version resource (numbers and strings, named after the file), the
application manifest, and that no symbol table was left in. Walks the PE resource section itself, so that the
check does not trust the build that made the file.

    python3 tools/check_exe_resources.py build/windows-package/ombrix.exe 0.1.0
"""
import os
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


def sections_and_resources(exe):
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    if exe[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    (_, section_count, _, symbol_table, symbol_count, optional_size, _) = struct.unpack_from(
        "<HHIIIHH", exe, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", exe, optional)[0] != 0x20B:
        raise SystemExit("not a 64-bit PE file")
    resource_rva, resource_size = struct.unpack_from("<II", exe, optional + 112 + 2 * 8)
    sections = []
    for i in range(section_count):
        at = optional + optional_size + 40 * i
        name = exe[at:at + 8].rstrip(b"\0").decode()
        vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", exe, at + 8)
        sections.append((name, rva, max(vsize, raw_size), raw_at))
    return sections, (resource_rva, resource_size), (symbol_table, symbol_count)


def file_offset(sections, rva):
    for _, start, size, raw_at in sections:
        if start <= rva < start + size:
            return raw_at + rva - start
    raise SystemExit(f"address {rva:#x} is in no section")


def resources(exe, sections, resource_rva):
    """{(type, id): bytes} for every resource, whatever its language."""
    base = file_offset(sections, resource_rva)
    found = {}

    def walk(directory, path):
        named, numbered = struct.unpack_from("<HH", exe, base + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", exe, base + directory + 16 + 8 * i)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [ident])
            else:
                data_rva, size = struct.unpack_from("<II", exe, base + target)
                at = file_offset(sections, data_rva)
                found[(path[0], path[1])] = exe[at:at + size]

    walk(0, [])
    return found


def version_block(data, at=0):
    """One node of VS_VERSIONINFO: (key, value, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    p = at + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if is_text:
        value = data[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    children = []
    p = (p + 3) & ~3
    while p < end:
        child = version_block(data, p)
        children.append(child[:3])
        p = (p + child[3] + 3) & ~3
    return key, value, children, length


def main():
    exe_path, version = sys.argv[1], sys.argv[2]
    exe = open(exe_path, "rb").read()
    sections, (resource_rva, _), (symbol_table, symbol_count) = sections_and_resources(exe)
    problems = []
    if symbol_table or symbol_count:
        problems.append(f"a symbol table of {symbol_count} entries is left in")
    found = resources(exe, sections, resource_rva) if resource_rva else {}

    numbers = [int(n) for n in version.split(".")] + [0]
    if (RT_VERSION, 1) not in found:
        problems.append("no version resource")
    else:
        key, fixed, children, _ = version_block(found[(RT_VERSION, 1)])
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
            problems.append("the version resource is malformed")
        for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
            if got != numbers[:4]:
                problems.append(f"{what} version is {got}, not {numbers[:4]}")
        strings = {}
        for child_key, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, entries in tables:
                    strings.update({name: value for name, value, _ in entries})
        expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "Ombrix",
                    "OriginalFilename": os.path.basename(exe_path),
                    "InternalName": os.path.basename(exe_path)[:-len(".exe")]}
        for name, value in expected.items():
            if strings.get(name) != value:
                problems.append(f"{name} is {strings.get(name)!r}, not {value!r}")
        if "the Ombrix developers" not in strings.get("LegalCopyright", ""):
            problems.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
        if not strings.get("FileDescription"):
            problems.append("no FileDescription")
        print("version resource:", ", ".join(f"{k}={v}" for k, v in sorted(strings.items())))

    if (RT_MANIFEST, 1) not in found:
        problems.append("no application manifest (RT_MANIFEST 1)")
    else:
        manifest = found[(RT_MANIFEST, 1)].decode("utf-8")
        for needle in ('level="asInvoker"', "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                       ">true</longPathAware>", f'version="{version}.0"'):
            if needle not in manifest:
                problems.append(f"the manifest lacks {needle}")
        print("manifest: asInvoker, Windows 10/11, longPathAware:",
              "yes" if not any("manifest" in p for p in problems) else "NO")

    for problem in problems:
        print(f"{exe_path}: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
