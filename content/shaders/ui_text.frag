#version 330 core
// queue: 3000
// blend: alpha
// cull: off
// default _Color: 1 1 1 1
// Text: the glyph atlas holds coverage in alpha; colour comes from the vertices.
precision mediump float;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
uniform sampler2D _MainTex;
out vec4 fragColor;
void main() {
  float coverage = texture(_MainTex, v_UV).a;
  fragColor = _Color * vec4(v_Color.rgb, v_Color.a * coverage);
}
