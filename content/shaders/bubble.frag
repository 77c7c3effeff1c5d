#version 330 core
// queue: 3000
// blend: alpha
// default _Color: 0.75 0.9 1 0.5
// default _BgColor: 0.6 0.8 1 0.06
// default _RimPower: 2.5
precision mediump float;
in vec3 v_Normal;
in vec3 v_World;
uniform vec4 _Color;
uniform vec4 _BgColor;
uniform float _RimPower;
uniform vec4 _LightDirection;
uniform vec4 _CameraPosition;
out vec4 fragColor;
void main() {
  vec3 n = normalize(v_Normal);
  vec3 v = normalize(_CameraPosition.xyz - v_World);
  float rim = pow(1.0 - clamp(abs(dot(n, v)), 0.0, 1.0), _RimPower);
  float spec = pow(max(dot(n, normalize(normalize(_LightDirection.xyz) + v)), 0.0), 64.0);
  vec3 rgb = mix(_BgColor.rgb, _Color.rgb, rim) + vec3(spec);
  float a = clamp(mix(_BgColor.a, _Color.a, rim) + spec, 0.0, 1.0);
  fragColor = vec4(rgb, a);
}
