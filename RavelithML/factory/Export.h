#pragma once

/// Marks a class (or class template) whose members must stay visible to every module of the process:
/// the process-wide factories and registries are reached from the library, the host and other plug-ins alike.
#define RAVELITH_ML_EXPORT __attribute__((visibility("default")))
