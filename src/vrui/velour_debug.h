// Internal to the facade: the debug-line store's expiry, called by Velour::RemoveDrawings.
#pragma once

namespace VelourUI::detail {
// Lines drawn so far go at the end of this frame; lines drawn later in it stay one frame more.
void ExpireLines();
}  // namespace VelourUI::detail
