#pragma once
// The side-by-side cases' names (after "SideBySide/"), in the order they were registered.
#include <string>
#include <vector>

const std::vector<std::string>& sideBySideCases();
