#!/usr/bin/env python3
"""Writes the relink kit of a linked program: the program's own object files
and static archives, copied from the build tree, the link command exactly as
the build ran it (link-command.txt), and relink.sh, which runs the same
command from the kit's folder. The libraries that come from the system
(libgcrypt, libgpg-error, the compiler's and mingw-w64's runtime) are not
copied: relink.sh takes them from the cross compiler's usual places, or from
the files named by its variables, so that a modified library can be put in.

Usage: relink_kit.py --build-dir DIR --target launcher/CorvanthielLauncher.exe --kit DIR
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys


def link_command(build_dir, target):
    """The last command ninja runs for the target: its link."""
    commands = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", target], check=True,
                              capture_output=True, text=True).stdout.splitlines()
    if not commands:
        sys.exit(f"relink_kit: ninja knows no command for {target}")
    line = commands[-1].strip()
    # CMake wraps each link as ": && <command> && :".
    if line.startswith(": && ") and line.endswith(" && :"):
        line = line[len(": && "):-len(" && :")]
    return line


def within(build, word):
    """The build-tree file `word` names (relative or absolute), relative to
    the build tree; None for anything else."""
    path = os.path.realpath(os.path.join(build, word))
    if not path.startswith(build + os.sep) or not os.path.isfile(path):
        return None
    return os.path.relpath(path, build)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--kit", required=True)
    args = parser.parse_args()
    build = os.path.realpath(args.build_dir)
    kit = args.kit
    line = link_command(build, args.target)
    words = shlex.split(line)
    if "-o" not in words or words[words.index("-o") + 1] != args.target:
        sys.exit(f"relink_kit: the last command for {args.target} is not its link: {line}")

    os.makedirs(kit, exist_ok=True)
    with open(os.path.join(kit, "link-command.txt"), "w") as f:
        f.write(f"# Run in {build} (the build tree) by the build:\n{line}\n")

    relinked = []
    system = {}
    skip = 0
    for i, word in enumerate(words):
        if skip:
            skip -= 1
            continue
        if i == 0:
            relinked.append('"${CXX:-' + word + '}"')
        elif word == "-o":
            relinked += ["-o", '"${OUT:-' + os.path.basename(args.target) + '}"']
            skip = 1
        elif word.startswith("-Wl,-Map=") or word.startswith("-Wl,--out-implib,"):
            continue  # by-products of the build, not part of the program
        elif word.startswith("-ffile-prefix-map="):
            continue  # compile options CMake repeats on the link line; no effect on a link
        elif not word.startswith("-") and (inside := within(build, word)) is not None:
            # One of the program's own inputs (or a delay-import library the
            # build made): into the kit, at the same relative place.
            os.makedirs(os.path.join(kit, os.path.dirname(inside)), exist_ok=True)
            shutil.copyfile(os.path.join(build, inside), os.path.join(kit, inside))
            relinked.append(shlex.quote(inside))
        elif not word.startswith("-") and os.path.isabs(word) and word.endswith(".a"):
            # A library from the system: replaceable through a variable.
            name = os.path.basename(word)[3:-2].upper().replace("-", "_")
            system[name] = word
            relinked.append('"${' + name + ':-' + word + '}"')
        else:
            relinked.append(shlex.quote(word))

    variables = "\n".join(f"#   {name:<10} default {path}" for name, path in system.items())
    script = f"""#!/bin/sh
# Links {os.path.basename(args.target)} again from the objects and archives in this folder,
# with the same command as the release build (see link-command.txt). Variables:
#   CXX        the mingw-w64 C++ compiler driver
#   OUT        the program to write
{variables}
# Replace a library by setting its variable to the path of a modified build.
set -e
cd "$(dirname "$0")"
{" ".join(relinked)}
"""
    path = os.path.join(kit, "relink.sh")
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)


if __name__ == "__main__":
    main()
