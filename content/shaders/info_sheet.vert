#version 330 core
// The info sheet's board: the drawn image with the bump's scale and offset.
in vec3 a_Position;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
uniform vec4 _MainTex_ST;
out vec2 v_UV;
out vec2 v_Board;
void main() {
  vec4 st = (_MainTex_ST.x == 0.0 && _MainTex_ST.y == 0.0) ? vec4(1.0, 1.0, 0.0, 0.0) : _MainTex_ST;
  v_Board = a_UV0.xy;
  v_UV = a_UV0.xy * st.xy + st.zw;
  gl_Position = _ViewProjection * (i_Model * vec4(a_Position, 1.0));
}
