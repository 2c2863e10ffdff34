// Credits and licences of the media the games use, one group per kind of
// media. A line names one asset (or family) and its author; a game that adds
// third-party media records the author, licence and source here with it.

export interface NoticeSource {
  label: string;
  url: string;
}

export interface NoticeGroup {
  group: string;
  license: string;
  items: string[];
  sources: NoticeSource[];
}

const ccBy4: NoticeSource = { label: "CC BY 4.0 许可证", url: "https://creativecommons.org/licenses/by/4.0/" };
const cc0: NoticeSource = { label: "CC0 1.0 许可证", url: "https://creativecommons.org/publicdomain/zero/1.0/" };
const apache2: NoticeSource = { label: "Apache License 2.0", url: "https://www.apache.org/licenses/LICENSE-2.0" };

const notBundled = "本版本尚未收录，收录时在此注明作者与用途";

export const thirdPartyNoticeGroups: readonly NoticeGroup[] = Object.freeze([
  {
    group: "车辆竞速模型",
    license: "CC BY 4.0",
    items: [
      `摩托车与踏板车模型 — ${notBundled}`,
      `轿车、厢式车模型 — ${notBundled}`,
      `公交车与货车模型 — ${notBundled}`,
      `骑手人物模型 — ${notBundled}`,
    ],
    sources: [ccBy4],
  },
  {
    group: "车辆竞速音乐",
    license: "CC0 1.0 Universal",
    items: [`循环背景音乐（115 BPM 器乐循环） — ${notBundled}`],
    sources: [cc0],
  },
  {
    group: "山谷飞行模型",
    license: "Apache License 2.0、CC BY 4.0 与 CC0",
    items: [
      `飞机与驾驶舱模型 — ${notBundled}`,
      `飞行员人物（沿用骑手人物模型） — ${notBundled}`,
      `发电厂烟囱模型 — ${notBundled}`,
      `扫描岩石、植物、PBR 材质与 HDR 天空 — ${notBundled}`,
    ],
    sources: [apache2, ccBy4, cc0],
  },
  {
    group: "过山车寻宝材质",
    license: "CC BY 4.0、项目自建模型与 CC0 PBR 材质",
    items: [
      `过山车车厢模型 — ${notBundled}`,
      "宝物、植物、岩石、瞭望塔与轨道 — 项目自建模型",
      `地形与金属 PBR 材质 — ${notBundled}`,
    ],
    sources: [ccBy4, cc0],
  },
  {
    group: "高山滑雪场景",
    license: "项目自建资源、CC BY 4.0 与 CC0 1.0",
    items: [
      `双板、单板与雪杖模型 — ${notBundled}`,
      "雪道、滑雪服与固定器、旗门、远山与雪花粒子 — 项目自建资源",
      `滑雪运动员（沿用骑手人物模型） — ${notBundled}`,
      `树木模型 — ${notBundled}`,
    ],
    sources: [ccBy4, cc0],
  },
  {
    group: "深度滚球赛道与山体材质",
    license: "CC0 1.0",
    items: [`混凝土、金属板与岩石地形材质 — ${notBundled}`],
    sources: [cc0],
  },
  {
    group: "录制音效",
    license: "音效库许可证",
    items: [`山谷飞行录制音效（螺旋桨引擎循环、直升机旋翼、喷气轰鸣、掠风声、金属爆炸撞击） — ${notBundled}`],
    sources: [],
  },
] satisfies NoticeGroup[]);
