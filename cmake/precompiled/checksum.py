#!/usr/bin/env python3
"""Writes <pch>.sum, which ccache hashes in place of the precompiled header.

A precompiled header records the absolute paths it was built at, so the same
header built in another clone differs byte for byte and every file compiled
with it would miss the cache. The checksum covers what the header is made of
instead: its preprocessed text (every header it pulls in) and its compile
command with the build and source folders taken out.

usage: checksum.py <compile_commands.json> <pch> <source folder> <build folder>
"""
import hashlib
import json
import shlex
import subprocess
import sys

commands, pch, source_dir, build_dir = sys.argv[1:5]
entry = next(e for e in json.load(open(commands)) if e['file'] == pch.removesuffix('.pch') + '.cxx')
args = shlex.split(entry['command'])
preprocess = []
skip = 0
for i, arg in enumerate(args):
    if skip:
        skip -= 1
        continue
    if arg == '-o':
        skip = 1
        continue
    if arg == '-Xclang' and i + 1 < len(args) and args[i + 1] == '-emit-pch':
        skip = 1
        continue
    preprocess.append(arg)
text = subprocess.run(preprocess + ['-E', '-P', '-o', '-'], cwd=entry['directory'], check=True,
                      stdout=subprocess.PIPE).stdout
version = subprocess.run([args[0], '--version'], check=True, stdout=subprocess.PIPE).stdout
command = entry['command'].replace(build_dir, '@build').replace(source_dir, '@source')
digest = hashlib.sha256()
for part in (text, version, command.encode()):
    digest.update(hashlib.sha256(part).digest())
sum_text = digest.hexdigest() + '\n'
try:
    unchanged = open(pch + '.sum').read() == sum_text
except OSError:
    unchanged = False
if not unchanged:
    with open(pch + '.sum', 'w') as out:
        out.write(sum_text)
