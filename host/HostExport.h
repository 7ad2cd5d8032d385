#pragma once
// Marks a class or function as part of a shared library's public interface.
// Everything else stays hidden (the project builds with -fvisibility=hidden).
#define QDB_API __attribute__((visibility("default")))

// Marks what a library exports only so that its tests can reach it: declared in
// private (_p.h) headers, never part of the installed interface.
#define QDB_TEST_API __attribute__((visibility("default")))
