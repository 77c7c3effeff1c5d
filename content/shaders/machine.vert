#version 330 core
// Machines, mines and goals: lit like every surface; the fragment stage shows progress and hover.
in vec3 a_Position;
in vec3 a_Normal;
in vec4 a_Color;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
uniform vec4 _MainTex_ST;
out vec3 v_Normal;
out vec3 v_World;
out vec4 v_Color;
out vec2 v_UV;
void main() {
  vec4 world = i_Model * vec4(a_Position, 1.0);
  v_World = world.xyz;
  v_Normal = mat3(i_Model) * a_Normal;
  v_Color = a_Color;
  vec4 st = (_MainTex_ST.x == 0.0 && _MainTex_ST.y == 0.0) ? vec4(1.0, 1.0, 0.0, 0.0) : _MainTex_ST;
  v_UV = a_UV0.xy * st.xy + st.zw;
  gl_Position = _ViewProjection * world;
}
