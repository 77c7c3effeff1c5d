#version 330 core
// Camera-facing particle quads. The instance matrix carries the particle's colour in its bottom row
// (r, g, b in [0][3], [1][3], [2][3], alpha in [3][3]); the affine part is restored before use.
in vec3 a_Position;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
out vec4 v_Color;
out vec2 v_UV;
void main() {
  mat4 m = i_Model;
  v_Color = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
  m[0][3] = 0.0;
  m[1][3] = 0.0;
  m[2][3] = 0.0;
  m[3][3] = 1.0;
  v_UV = a_UV0.xy * 2.0 - 1.0;
  gl_Position = _ViewProjection * (m * vec4(a_Position, 1.0));
}
