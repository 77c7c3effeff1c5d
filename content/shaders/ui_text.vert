#version 330 core
// Glyph quads: positions in canvas units, vertex colour, atlas uv.
in vec3 a_Position;
in vec4 a_Color;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
out vec4 v_Color;
out vec2 v_UV;
void main() {
  v_Color = a_Color;
  v_UV = a_UV0.xy;
  gl_Position = _ViewProjection * (i_Model * vec4(a_Position, 1.0));
}
