#pragma once

// Registers the program's pictures (":/NAME"). They live in a static library,
// whose resource data the linker would otherwise leave out. Safe to call often.
void EnsureResources();
