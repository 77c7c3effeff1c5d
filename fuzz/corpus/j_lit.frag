j#version 330 core
// queue: 2000
// blend: opaque
// default _Color: 1 1 1 1
// default _Glossiness: 0.2
precision mediump float;
in vec3 v_Normal;
in vec3 v_World;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
uniform vec4 _EmissionColor;
uniform float _Glossiness;
uniform sampler2D _MainTex;
uniform vec4 _LightDirection;
uniform vec4 _LightColor;
uniform vec4 _AmbientColor;
uniform vec4 _CameraPosition;
out vec4 fragColor;
void main() {
  vec3 n = normalize(v_Normal);
  vec3 l = normalize(_LightDirection.xyz);
  vec3 v = normalize(_CameraPosition.xyz - v_World);
  vec4 base = _Color * v_Color * texture(_MainTex, v_UV);
  float ndl = max(dot(n, l), 0.0);
  float spec = pow(max(dot(n, normalize(l + v)), 0.0), mix(8.0, 96.0, _Glossiness)) * _Glossiness;
  vec3 rgb = base.rgb * (_AmbientColor.rgb + _LightColor.rgb * ndl) + _LightColor.rgb * spec + _EmissionColor.rgb;
  fragColor = vec4(rgb, base.a);
}
