#!/usr/bin/env bash
# Checks that the C and C++ files a change touches are formatted as clang-format (root
# .clang-format) would format them. The change is what the working tree holds beyond its merge
# base with origin/main (or main); on that branch itself, or where neither exists (a clean clone
# of one branch), it is HEAD's last commit. Fails listing what clang-format would change.
set -euo pipefail
cd "$(dirname "$0")/.."
head="$(git rev-parse HEAD)"
base=""
for branch in origin/main main; do
  if git rev-parse -q --verify "$branch^{commit}" >/dev/null; then
    base="$(git merge-base HEAD "$branch" || true)"
    break
  fi
done
if [ -z "$base" ] || [ "$base" = "$head" ]; then
  # The parent of HEAD's last commit; a shallow clone fetches it once. A commit without one (the
  # first) counts against the empty tree.
  if ! git rev-parse -q --verify 'HEAD~1^{commit}' >/dev/null &&
    [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    git fetch -q --deepen=1 2>/dev/null || true
  fi
  base="$(git rev-parse -q --verify 'HEAD~1^{commit}' || git hash-object -t tree /dev/null)"
fi
mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- \
  '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check_format: no C or C++ file changed since ${base:0:12}"
  exit 0
fi
echo "check_format: ${#files[@]} C and C++ files changed since ${base:0:12}"
clang-format --dry-run -Werror "${files[@]}"
