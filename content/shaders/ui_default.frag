#version 330 core
// queue: 3000
// blend: alpha
// cull: off
// default _Color: 1 1 1 1
// Images: vertex colour times texture.
precision mediump float;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
uniform sampler2D _MainTex;
out vec4 fragColor;
void main() { fragColor = _Color * v_Color * texture(_MainTex, v_UV); }
