#pragma once
// Marks a class or function as part of a shared library's public interface.
// Everything else stays hidden (the project builds with -fvisibility=hidden).
#define QDB_API __attribute__((visibility("default")))
