#version 330 core
// Bubbles around items: a see-through body with a bright fresnel rim.
in vec3 a_Position;
in vec3 a_Normal;
in mat4 i_Model;
uniform mat4 _ViewProjection;
out vec3 v_Normal;
out vec3 v_World;
void main() {
  vec4 world = i_Model * vec4(a_Position, 1.0);
  v_World = world.xyz;
  v_Normal = mat3(i_Model) * a_Normal;
  gl_Position = _ViewProjection * world;
}
