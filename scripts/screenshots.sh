#!/usr/bin/env bash
# Photographs the launcher window under Wine and Xvfb at 96 and 144 dpi in
# its main states, the meter at five fractions and a long failure text (see
# launcher/tests/screenshots.py) into build/screenshots/.
# Builds what it needs: the Windows launcher and window driver, and the native
# publishing tool and stand-in game.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=${1:-build/screenshots}
cmake --build build/native --target corvanthiel-publish corvanthiel-testgame
cmake --build build/windows --target CorvanthielLauncher corvanthiel-ui-driver
source ./scripts/wine-env.sh
python3 launcher/tests/screenshots.py --launcher build/windows/launcher/CorvanthielLauncher.exe \
  --driver build/windows/launcher/corvanthiel-ui-driver.exe \
  --publish build/native/tools/publish/corvanthiel-publish \
  --game "$(find build/native -name corvanthiel-testgame -type f -perm -u+x | head -n 1)" \
  --out "$out" --dpi 96 --dpi 144
# The meter at 10, 30, 50, 70 and 90 %, and a failure text of about 2 KB.
python3 launcher/tests/screenshots.py --launcher build/windows/launcher/CorvanthielLauncher.exe \
  --driver build/windows/launcher/corvanthiel-ui-driver.exe \
  --publish build/native/tools/publish/corvanthiel-publish \
  --game "$(find build/native -name corvanthiel-testgame -type f -perm -u+x | head -n 1)" \
  --out "$out" --dpi 96 --dpi 144 --meter
