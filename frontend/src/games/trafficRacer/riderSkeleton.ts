// The rider's skeleton: joint names (as authored, with blanks) and rest
// positions in metres for a 1.72 m rider standing on y = 0 facing +z, the
// rider's left at +x. Pure data: the media generator builds the rigged rider
// from it, and tests build a small copy in three.js.
export type JointSpec = [name: string, parent: string | null, x: number, y: number, z: number];

/** World positions (metres) of the joints in the rest pose; the rider's left is +x while facing +z. */
export function bipedSpecs(): JointSpec[] {
  const specs: JointSpec[] = [
    ["Bip001 Pelvis_02", null, 0, 1.02, 0],
    ["Bip001 Spine1_04", "Bip001 Pelvis_02", 0, 1.1, 0],
    ["Bip001 Spine2_05", "Bip001 Spine1_04", 0, 1.3, 0],
    ["Bip001 Neck_06", "Bip001 Spine2_05", 0, 1.46, 0],
    ["Bip001 Head_07", "Bip001 Neck_06", 0, 1.56, 0],
    ["Bip001 HeadTop", "Bip001 Head_07", 0, 1.72, 0],
  ];
  for (const [s, sign, ua, fa, hand, f2, f21, f22, thigh, calf, foot, toe] of [
    ["L", 1, "Bip001 L UpperArm_00", "Bip001 L Forearm_09", "Bip001 L Hand_010", "Bip001 L Finger2_023", "Bip001 L Finger21_024", "Bip001 L Finger22_025", "Bip001 L Thigh_049", "Bip001 L Calf_050", "Bip001 L Foot_051", "Bip001 L Toe0_052"],
    ["R", -1, "Bip001 R UpperArm_027", "Bip001 R Forearm_028", "Bip001 R Hand_029", "Bip001 R Finger2_039", "Bip001 R Finger21_040", "Bip001 R Finger22_041", "Bip001 R Thigh_045", "Bip001 R Calf_046", "Bip001 R Foot_047", "Bip001 R Toe0_048"],
  ] as const) {
    const clav = `Bip001 ${s} Clavicle_${s === "L" ? "08" : "026"}`;
    specs.push(
      [clav, "Bip001 Spine2_05", sign * 0.04, 1.42, 0],
      [ua, clav, sign * 0.18, 1.42, 0],
      [fa, ua, sign * 0.48, 1.42, 0],
      [hand, fa, sign * 0.74, 1.42, 0],
      [f2, hand, sign * 0.83, 1.42, 0],
      [f21, f2, sign * 0.87, 1.42, 0],
      [f22, f21, sign * 0.9, 1.42, 0],
      [thigh, "Bip001 Pelvis_02", sign * 0.1, 0.97, 0],
      [calf, thigh, sign * 0.1, 0.51, 0],
      [foot, calf, sign * 0.1, 0.06, 0],
      [toe, foot, sign * 0.1, 0.02, 0.16],
    );
  }
  return specs;
}

