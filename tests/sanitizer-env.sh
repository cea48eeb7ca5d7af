#!/bin/sh
# Runs a test program with the platform and the sanitizers' options and suppressions, also when
# the build lists its tests. (A list of variables given as the tests' ENVIRONMENT property
# reaches discovered tests as its first entry only.)
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$here/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$@"
