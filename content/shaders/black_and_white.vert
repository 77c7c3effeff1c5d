#version 330 core
// A camera's finished image on a full-target quad.
in vec3 a_Position;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
out vec2 v_UV;
void main() {
  gl_Position = _ViewProjection * (i_Model * vec4(a_Position, 1.0));
  v_UV = a_UV0.xy;
}
