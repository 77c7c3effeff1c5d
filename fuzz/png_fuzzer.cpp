// Fuzzes PNG textures: the input is written as a texture file and loaded through Content, as a texture
// the game ships would be. A bad file must end in a ContentError.
#include <cstdint>

#include "engine/render/texture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("png-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::OnFile("textures/fuzz.png", data, size, [] {
    auto* t = engine::Content::Load<engine::Texture2D>("textures/fuzz");
    if (t->width() < 1 || t->height() < 1 || t->GetPixels32().size() != size_t(t->width()) * t->height())
      __builtin_trap();
  });
  return 0;
}
