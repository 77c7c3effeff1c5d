j#version 330 core
// queue: 2000
// blend: opaque
// default _Color: 1 1 1 1
precision mediump float;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
uniform sampler2D _MainTex;
out vec4 fragColor;
void main() { fragColor = _Color * v_Color * texture(_MainTex, v_UV); }
