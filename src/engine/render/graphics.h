// Graphics: drawing that is not a scene renderer.
//  - Queued draws for the current frame (DrawMesh, DrawMeshInstanced): seen by every camera that renders
//    this frame whose culling mask has the draw's layer (or only by the given camera). After the frame's
//    rendering they are done: the next frame does not draw them again, but a Camera::Render() between
//    frames (a screenshot after the last frame) still sees them until the first draw of the next frame is
//    queued. Property blocks and matrices are copied at the call.
//  - Texture operations, run at once: Blit, CopyTexture, ReadPixels, GenerateMips.
//  - The immediate 2-D mode: SetRenderTarget, LoadOrtho, Clear, DrawTexture / DrawRect, run at once into
//    the current target (for composing panels in render textures).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_types.h"
#include "engine/render/texture.h"

namespace engine {

class Camera;

class Graphics {
 public:
  // The most matrices one instanced draw call takes. DrawMeshInstanced splits a longer list into
  // consecutive calls of at most this many, in order (so callers may hand over any count).
  static constexpr int MAX_INSTANCES = 500;

  // Throws std::invalid_argument for a null mesh or material or a sub-mesh out of range.
  static void DrawMesh(Mesh* mesh, const Matrix4x4& matrix, Material* material, int layer,
                       Camera* camera = nullptr, int subMesh = 0,
                       const MaterialPropertyBlock* block = nullptr);
  static void DrawMeshInstanced(Mesh* mesh, int subMesh, Material* material,
                                std::span<const Matrix4x4> matrices,
                                const MaterialPropertyBlock* block = nullptr, int layer = 0,
                                Camera* camera = nullptr);
  static void DrawMeshInstanced(Mesh* mesh, int subMesh, Material* material, const Matrix4x4* matrices,
                                int count, const MaterialPropertyBlock* block = nullptr, int layer = 0,
                                Camera* camera = nullptr) {
    DrawMeshInstanced(mesh, subMesh, material, std::span<const Matrix4x4>(matrices, count), block, layer,
                      camera);
  }
  // Draws queued and not yet rendered by the frame.
  static size_t QueuedDrawCount();

  // Draws `source` over all of `dest` (null: the current target) with `material` (null: a plain copy that
  // averages 2 x 2 source texels when shrinking). The source is bound as "_MainTex".
  static void Blit(Texture* source, RenderTexture* dest, Material* material = nullptr);
  // Blit for finished-image steps: a null destination is the window (or the headless frame), not the
  // immediate target.
  static void BlitToView(Texture* source, RenderTexture* dest, Material* material = nullptr);
  // Copies a region of pixels (no scaling). Both must be render textures, or a Texture2D into a
  // render texture. Throws std::invalid_argument when the regions fall outside the textures.
  static void CopyTexture(Texture* source, const RectInt& sourceRegion, RenderTexture* dest, int destX,
                          int destY);
  // Reads pixels of a render texture (null: the default target, the window's back buffer before Present)
  // back to the CPU, rows bottom to top (the recording backend returns the last clear colour). Throws
  // std::invalid_argument for a region outside the texture.
  static std::vector<Color32> ReadPixels(RenderTexture* source, const RectInt& region);

  // --- immediate 2-D mode ---
  // The target of the immediate mode and of Clear (null: the window, or nothing when headless).
  static void SetRenderTarget(RenderTexture* target);
  static RenderTexture* GetRenderTarget();
  // Clears the current target.
  static void Clear(bool color, bool depth, const Color& c);
  // The projection of the immediate mode: x from left to right, y from bottom to top (pass top < bottom
  // for y growing downwards), depth near..far. Identity until set; the viewport is the whole target.
  static void LoadOrtho(float left, float right, float bottom, float top, float near = -1, float far = 100);
  // A textured quad at rect (in LoadOrtho units), showing the uv region of the texture, tinted; with a
  // material its shader is used and the texture bound as "_MainTex". A null texture draws white.
  static void DrawTexture(const Rect& rect, Texture* texture, const Rect& uv = {0, 0, 1, 1},
                          const Color& color = {1, 1, 1, 1}, Material* material = nullptr);
  static void DrawRect(const Rect& rect, const Color& color) {
    DrawTexture(rect, nullptr, {0, 0, 1, 1}, color);
  }
  // Draws a mesh at once into the current target with the immediate projection (or the matrix given).
  static void DrawMeshNow(Mesh* mesh, const Matrix4x4& matrix, Material* material, int subMesh = 0,
                          const MaterialPropertyBlock* block = nullptr);
};

}  // namespace engine
