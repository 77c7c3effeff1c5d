#version 330 core
// The assembler's recipe picture: plain uv, no lighting.
in vec3 a_Position;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
out vec2 v_UV;
void main() {
  v_UV = a_UV0.xy;
  gl_Position = _ViewProjection * (i_Model * vec4(a_Position, 1.0));
}
