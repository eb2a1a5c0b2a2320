#pragma once
// The programs' icon as a PNG file compiled into them at build time, rendered from the same
// drawing as the icons the desktop entries name, so that the window shows it wherever the
// program runs from.

#include <cstdint>
#include <span>

std::span<const std::uint8_t> windowIconPng();
