// Shader: a GLSL 330 program pair (vertex and fragment source) loaded from content/shaders/<name>.vert and
// <name>.frag, plus the render state defaults a material takes from it. Property ids: every property name
// maps to one small integer for the life of the process (PropertyToID), so hot code looks names up once.
// Global properties (SetGlobal*) are seen by every draw unless a material or property block overrides them;
// the renderer sets "_Time" = (t/20, t, 2t, 3t) each frame.
//
// Vertex inputs a shader may declare, by name: a_Position (vec3), a_Normal (vec3), a_Color (vec4, white
// when the mesh has none), a_UV0..a_UV3 (vec4), i_Model (mat4: the object-to-world matrix of the instance;
// single draws are one instance). Uniforms are named as the properties they show ("uniform vec4 _Color;");
// a draw takes each from its property block, else its material, else the globals, else zero (white for
// textures). The renderer fills _WorldToView, _Projection, _ViewProjection (mat4), _CameraPosition (vec4),
// and the globals _LightDirection (towards the light), _LightColor, _AmbientColor and _Time.
#pragma once

#include <string>
#include <string_view>

#include "engine/object.h"
#include "engine/render/property_sheet.h"
#include "engine/render/render_types.h"

namespace engine {

class Texture;

class Shader final : public Object {
 public:
  Shader(std::string name, std::string vertexSource, std::string fragmentSource);
  ~Shader() override;

  const std::string& vertexSource() const { return vertex_source_; }
  const std::string& fragmentSource() const { return fragment_source_; }

  // Defaults for new materials of this shader, from comment lines at the top of the fragment source:
  // "// queue: 3000", "// blend: alpha", "// cull: off", and property values a draw sees when neither
  // block, material nor globals set them: "// default _Color: 1 1 1 1".
  int renderQueue = RenderQueue::GEOMETRY;
  BlendMode blend = BlendMode::Opaque;
  CullMode cull = CullMode::Back;
  PropertySheet defaults;

  // Loads "shaders/<name>" through content (cached); throws ContentError when missing.
  static Shader* Find(const std::string& name);

  static int PropertyToID(std::string_view name);
  static const std::string& PropertyName(int id);

  static void SetGlobalFloat(int id, float v);
  static void SetGlobalVector(int id, const Vector4& v);
  static void SetGlobalColor(int id, const Color& c) { SetGlobalVector(id, c); }
  static void SetGlobalMatrix(int id, const Matrix4x4& m);
  static void SetGlobalTexture(int id, Texture* t);
  static void SetGlobalFloat(std::string_view name, float v) { SetGlobalFloat(PropertyToID(name), v); }
  static void SetGlobalVector(std::string_view name, const Vector4& v) {
    SetGlobalVector(PropertyToID(name), v);
  }
  static void SetGlobalColor(std::string_view name, const Color& c) {
    SetGlobalVector(PropertyToID(name), c);
  }
  static float GetGlobalFloat(int id);
  static Vector4 GetGlobalVector(int id);

 private:
  std::string vertex_source_;
  std::string fragment_source_;
};

}  // namespace engine
