// Air combat: the mutable battle state and the rules that change it when
// something is hit, destroyed or collected — enemy stats with threat and elite
// scaling, the twelve power-ups, the shield carrier's frontal shield, the
// boss's wandering weak point, kills with combo scores and drops, damage to
// the player with its short re-hit guard, explosions and impact sparks.
import {
  dropChance,
  headingOf,
  pickDropType,
  playerRadius,
  randomBetween,
  threatFactor,
  wrapAngle,
  type EnemyKind,
  type Point,
  type PowerUpKind,
  type RandomFn,
} from "./rules";

export type AudioEventName = "shot" | "enemyHit" | "explosion" | "playerHit" | "pickup" | "shieldBreak" | "warning" | "death";

export interface AirCombatPlayer {
  x: number;
  y: number;
  angle: number;
  health: number;
  shield: number;
  invulnerableUntil: number;
  disruptedUntil: number;
  damageFlashUntil: number;
  impactAngle: number;
}

export interface AirCombatEnemy {
  id: string;
  type: EnemyKind;
  x: number;
  y: number;
  angle: number;
  health: number;
  maxHealth: number;
  shield: number;
  size: number;
  speed: number;
  score: number;
  contactDamage: number;
  nextShotAt: number;
  nextBurstAt: number;
  elite: boolean;
  dead: boolean;
  phase: number;
}

export interface AirCombatProjectile {
  id: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
  radius: number;
  damage: number;
  life: number;
  pierce: number;
  homing: number;
  hostile: boolean;
  color: string;
}

export interface AirCombatDrop {
  id: string;
  type: PowerUpKind;
  x: number;
  y: number;
  life: number;
  phase: number;
  pickupDelay: number;
}

export type ParticleKind = "smoke" | "debris" | "spark";

export interface AirCombatParticle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
  maximumLife: number;
  radius: number;
  color: string;
  kind?: ParticleKind;
  rotation: number;
  spin: number;
}

export interface AirCombatWeapons {
  spread: number;
  homing: number;
  pierce: number;
  ring: number;
  drones: number;
  laserUntil: number;
  slowUntil: number;
  magnetUntil: number;
  rapidUntil: number;
}

export interface AirCombatState {
  player: AirCombatPlayer;
  camera: Point;
  enemies: AirCombatEnemy[];
  bullets: AirCombatProjectile[];
  drops: AirCombatDrop[];
  particles: AirCombatParticle[];
  weapons: AirCombatWeapons;
  elapsedMs: number;
  lastSpawnAt: number;
  lastShotAt: number;
  lastRingAt: number;
  lastDroneShotAt: number;
  nextBossAt: number;
  travelHeading: number;
  sustainedTravelMs: number;
  spawnSequence: number;
  lastForwardSpawnAt: number;
  score: number;
  kills: number;
  bosses: number;
  misses: number;
  shotsFired: number;
  shotsHit: number;
  equipment: number;
  killsSinceDrop: number;
  damageTaken: number;
  combo: number;
  bestCombo: number;
  comboUntil: number;
  throttle: number;
  message: string;
  messageUntil: number;
  finished: boolean;
  deathPresentationMs: number;
  audioEvents: AudioEventName[];
  /** The random source of every draw of this battle. */
  random: RandomFn;
}

export interface EnemyType {
  health: number;
  size: number;
  speed: number;
  score: number;
  contactDamage: number;
}

export const enemyTypes: Readonly<Record<EnemyKind, EnemyType>> = Object.freeze({
  scout: { health: 8, size: 39, speed: 150, score: 90, contactDamage: 8 },
  tracker: { health: 25, size: 56, speed: 102, score: 160, contactDamage: 11 },
  turret: { health: 58, size: 74, speed: 52, score: 230, contactDamage: 16 },
  shield: { health: 112, size: 78, speed: 61, score: 290, contactDamage: 24 },
  splitter: { health: 82, size: 77, speed: 76, score: 320, contactDamage: 22 },
  boss: { health: 1200, size: 174, speed: 42, score: 2800, contactDamage: 36 },
});

export const powerUpNames: Readonly<Record<PowerUpKind, string>> = Object.freeze({
  laser: "聚能激光",
  spread: "扇形散弹",
  homing: "追踪弹",
  pierce: "穿透弹",
  ring: "环形弹幕",
  drone: "无人僚机",
  shield: "无敌护盾",
  slow: "时间减速",
  repair: "紧急修复",
  magnet: "磁力装置",
  rapid: "极速连射",
  emp: "电磁震爆",
});

export const powerUpDescriptions: Readonly<Record<PowerUpKind, string>> = Object.freeze({
  laser: "持续高伤光束",
  spread: "增加扇形弹道",
  homing: "自动追踪敌机",
  pierce: "子弹穿透目标",
  ring: "周期环形弹幕",
  drone: "增加自动僚机",
  shield: "10 秒无敌护罩",
  slow: "敌弹时间减速",
  repair: "恢复机体耐久",
  magnet: "远距离吸取道具",
  rapid: "12 秒极速连射",
  emp: "范围电磁冲击",
});

export const powerUpColors: Readonly<Record<PowerUpKind, string>> = Object.freeze({
  laser: "#73efff",
  spread: "#ff9b62",
  homing: "#9ce6ff",
  pierce: "#c4b4ff",
  ring: "#f6a8ff",
  drone: "#8ee8c2",
  shield: "#ffd76d",
  slow: "#83baff",
  repair: "#ff8178",
  magnet: "#ef83ff",
  rapid: "#fff084",
  emp: "#83f0d8",
});

const TAU = Math.PI * 2;

export const messages = Object.freeze({
  shieldBroken: "敌方正面护盾已击破",
  bossDown: "首领已击毁 · 装备舱解锁",
  playerShieldBroken: "护盾破裂 · 引擎与武器暂时受损",
  bossWarning: "警报 · 首领机进入战场",
  pickup: "获得 ",
});

function newId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : Math.random().toString(36).slice(2);
}

export function createAirCombatState(random: RandomFn = Math.random): AirCombatState {
  return {
    player: { x: 0, y: 0, angle: 0, health: 100, shield: 0, invulnerableUntil: 5000, disruptedUntil: 0, damageFlashUntil: 0, impactAngle: 0 },
    camera: { x: 0, y: 0 },
    enemies: [],
    bullets: [],
    drops: [],
    particles: [],
    weapons: { spread: 0, homing: 0, pierce: 0, ring: 0, drones: 0, laserUntil: 0, slowUntil: 0, magnetUntil: 0, rapidUntil: 0 },
    elapsedMs: 0,
    lastSpawnAt: -900,
    lastShotAt: 0,
    lastRingAt: 0,
    lastDroneShotAt: 0,
    nextBossAt: 60000,
    travelHeading: 0,
    sustainedTravelMs: 0,
    spawnSequence: 0,
    lastForwardSpawnAt: -5000,
    score: 0,
    kills: 0,
    bosses: 0,
    misses: 0,
    shotsFired: 0,
    shotsHit: 0,
    equipment: 0,
    killsSinceDrop: 2,
    damageTaken: 0,
    combo: 0,
    bestCombo: 0,
    comboUntil: 0,
    throttle: 0,
    message: "",
    messageUntil: 0,
    finished: false,
    deathPresentationMs: 0,
    audioEvents: [],
    random,
  };
}

export function createEnemy(
  type: EnemyKind,
  x: number,
  y: number,
  elapsedMs: number,
  elite = false,
  random: RandomFn = Math.random,
): AirCombatEnemy {
  const base = enemyTypes[type];
  const c = threatFactor(elapsedMs);
  const scale = 1 + Math.max(0, c - 1) * (type === "boss" ? 0.44 : 0.17);
  const health = Math.round(base.health * scale * (elite ? 2.05 : 1));
  return {
    id: newId(),
    type,
    x,
    y,
    angle: 0,
    health,
    maxHealth: health,
    shield: type === "shield" ? Math.round(78 * scale) : 0,
    size: elite ? base.size * 1.14 : base.size,
    speed: elite ? base.speed * 1.13 : base.speed,
    score: elite ? Math.round(base.score * 2.25) : base.score,
    contactDamage: elite ? base.contactDamage * 1.35 : base.contactDamage,
    nextShotAt: elapsedMs + randomBetween(500, 1300, random),
    nextBurstAt: elapsedMs + randomBetween(1800, 3000, random),
    elite,
    dead: false,
    phase: random() * TAU,
  };
}

export function spawnEnemy(
  state: AirCombatState,
  type: EnemyKind,
  width: number,
  height: number,
  elite = false,
  bearing?: number,
): AirCombatEnemy {
  const angle = bearing ?? state.random() * TAU;
  const distance = Math.max(width, height) * 0.62 + randomBetween(120, 260, state.random);
  const enemy = createEnemy(
    type,
    state.player.x + Math.cos(angle) * distance,
    state.player.y + Math.sin(angle) * distance,
    state.elapsedMs,
    elite,
    state.random,
  );
  state.enemies.push(enemy);
  return enemy;
}

export function makeProjectile(args: {
  x: number;
  y: number;
  angle: number;
  speed: number;
  damage: number;
  radius: number;
  life: number;
  pierce?: number;
  homing?: number;
  hostile?: boolean;
  color: string;
}): AirCombatProjectile {
  return {
    id: newId(),
    x: args.x,
    y: args.y,
    vx: Math.cos(args.angle - Math.PI / 2) * args.speed,
    vy: Math.sin(args.angle - Math.PI / 2) * args.speed,
    radius: args.radius,
    damage: args.damage,
    life: args.life,
    pierce: args.pierce ?? 0,
    homing: args.homing ?? 0,
    hostile: args.hostile ?? false,
    color: args.color,
  };
}

export function showCombatMessage(state: AirCombatState, text: string, durationMs = 2200): void {
  state.message = text;
  state.messageUntil = state.elapsedMs + durationMs;
}

export function applyPowerUp(state: AirCombatState, type: PowerUpKind): void {
  const now = state.elapsedMs;
  const w = state.weapons;
  const extend = (until: number, ms: number) => Math.max(now, until) + ms;
  switch (type) {
    case "laser":
      w.laserUntil = extend(w.laserUntil, 9000);
      break;
    case "spread":
      w.spread = Math.min(3, w.spread + 1);
      break;
    case "homing":
      w.homing = Math.min(3, w.homing + 1);
      break;
    case "pierce":
      w.pierce = Math.min(3, w.pierce + 1);
      break;
    case "ring":
      w.ring = Math.min(3, w.ring + 1);
      break;
    case "drone":
      w.drones = Math.min(3, w.drones + 1);
      break;
    case "shield":
      state.player.shield = 100;
      state.player.invulnerableUntil = extend(state.player.invulnerableUntil, 10000);
      break;
    case "slow":
      w.slowUntil = extend(w.slowUntil, 9000);
      break;
    case "repair":
      state.player.health = Math.min(100, state.player.health + 38);
      break;
    case "magnet":
      w.magnetUntil = extend(w.magnetUntil, 12000);
      break;
    case "rapid":
      w.rapidUntil = extend(w.rapidUntil, 12000);
      break;
    case "emp":
      // A for-index loop: scouts that a destroyed splitter releases join the
      // list being swept and are struck in the same sweep.
      for (let i = 0; i < state.enemies.length; i += 1) {
        const enemy = state.enemies[i]!;
        if (enemy.dead) continue;
        damageEnemy(state, enemy, enemy.type === "boss" ? 180 : 135, { x: enemy.x, y: enemy.y });
      }
      spawnExplosion(state, state.player.x, state.player.y, 180, "#77f5dc");
      break;
  }
  state.equipment += 1;
  state.score += 120;
  state.audioEvents.push("pickup");
  showCombatMessage(state, messages.pickup + powerUpNames[type]);
}

/** Where the boss's weak point sits now: nose, right wing, tail, left wing, 2.4 s each. */
export function bossWeakPoint(enemy: AirCombatEnemy, elapsedMs: number): Point {
  const q = (Math.floor(elapsedMs / 2400) % 4) * (Math.PI / 2);
  return {
    x: enemy.x + Math.sin(q + enemy.angle) * 0.27 * enemy.size,
    y: enemy.y - Math.cos(q + enemy.angle) * 0.27 * enemy.size,
  };
}

/** Whether the player lies within the shield carrier's protected front. */
export function playerInFront(state: AirCombatState, enemy: AirCombatEnemy): boolean {
  const facingToPlayer = headingOf(state.player.x - enemy.x, state.player.y - enemy.y);
  return Math.abs(wrapAngle(facingToPlayer - enemy.angle)) < 0.78;
}

export function damageEnemy(state: AirCombatState, enemy: AirCombatEnemy, amount: number, hitPoint: Point): void {
  if (enemy.dead) return;
  let dealt = amount;
  if (enemy.type === "shield" && enemy.shield > 0 && playerInFront(state, enemy)) {
    enemy.shield -= amount;
    dealt = amount * 0.22;
    if (enemy.shield <= 0) showCombatMessage(state, messages.shieldBroken, 2200);
  }
  if (enemy.type === "boss") {
    const weak = bossWeakPoint(enemy, state.elapsedMs);
    dealt *= Math.hypot(hitPoint.x - weak.x, hitPoint.y - weak.y) <= 0.16 * enemy.size ? 2.4 : 0.46;
  }
  enemy.health -= dealt;
  if (dealt > 0) state.audioEvents.push("enemyHit");
  if (enemy.health <= 0) killEnemy(state, enemy);
}

export function killEnemy(state: AirCombatState, enemy: AirCombatEnemy): void {
  if (enemy.dead) return;
  const now = state.elapsedMs;
  enemy.dead = true;
  state.kills += 1;
  state.combo = now <= state.comboUntil ? state.combo + 1 : 1;
  state.comboUntil = now + 2800;
  state.bestCombo = Math.max(state.bestCombo, state.combo);
  state.score += Math.round(enemy.score * (1 + Math.min(2.5, state.combo * 0.06)));
  const boss = enemy.type === "boss";
  if (boss) {
    state.bosses += 1;
    showCombatMessage(state, messages.bossDown, 3000);
  }
  spawnExplosion(state, enemy.x, enemy.y, enemy.size, boss ? "#ff5d3d" : "#ff9d4d");
  state.audioEvents.push("explosion");
  if (enemy.type === "splitter") {
    for (const side of [-1, 1]) {
      const scout = createEnemy("scout", enemy.x + side * 28, enemy.y + randomBetween(-18, 18, state.random), now, false, state.random);
      scout.health = scout.maxHealth = Math.round(0.8 * scout.health);
      state.enemies.push(scout);
    }
  }
  state.killsSinceDrop += 1;
  if (state.killsSinceDrop >= 3 || state.random() < dropChance(enemy.elite, boss)) {
    state.killsSinceDrop = 0;
    state.drops.push({
      id: newId(),
      type: pickDropType(state.player.health, state.random),
      x: enemy.x,
      y: enemy.y,
      life: 18,
      phase: state.random() * TAU,
      pickupDelay: 0.8,
    });
  }
}

export type HitKind = "collision" | "projectile";

export function damagePlayer(state: AirCombatState, amount: number, source: Point, kind: HitKind): void {
  const now = state.elapsedMs;
  const player = state.player;
  if (now < player.invulnerableUntil || now < player.damageFlashUntil - 380) return;
  let rest = amount * (0.68 + Math.min(1, now / 60000) * 0.32);
  const hadShield = player.shield > 0;
  const absorbed = Math.min(player.shield, rest);
  player.shield -= absorbed;
  rest -= absorbed;
  if (rest > 0) {
    player.health = Math.max(0, player.health - rest);
    state.damageTaken += rest;
  }
  state.misses += 1;
  player.damageFlashUntil = now + 520;
  player.impactAngle = Math.atan2(source.y - player.y, source.x - player.x);
  spawnImpactSparks(state, source, kind);
  state.audioEvents.push("playerHit");
  if (hadShield && player.shield <= 0) {
    player.shield = 0;
    player.disruptedUntil = now + 3500;
    state.audioEvents.push("shieldBreak");
    showCombatMessage(state, messages.playerShieldBroken, 3500);
  }
}

export function spawnExplosion(state: AirCombatState, x: number, y: number, size: number, color = "#ff9c45"): void {
  const random = state.random;
  const base = Math.min(34, Math.max(9, Math.round(size / 3)));
  const many = state.particles.length;
  const factor = many > 300 ? 0.42 : many > 210 ? 0.68 : 1;
  const count = factor === 1 ? base : Math.max(6, Math.round(base * factor));
  for (let i = 0; i < count; i += 1) {
    const direction = random() * TAU;
    const speed = randomBetween(35, 210, random) * Math.min(1.6, size / 55);
    const life = randomBetween(0.28, 0.9, random);
    const radius = randomBetween(1.5, Math.max(3, size / 12), random);
    const kind: ParticleKind = i % 6 === 0 ? "smoke" : i % 4 === 0 ? "debris" : "spark";
    const tint = kind === "smoke" ? "#34444b" : random() < 0.7 ? color : "#f4e1ba";
    state.particles.push({
      x,
      y,
      vx: Math.cos(direction) * speed,
      vy: Math.sin(direction) * speed,
      life,
      maximumLife: life,
      radius,
      color: tint,
      kind,
      rotation: direction,
      spin: (i % 2 === 1 ? 1 : -1) * (2.4 + speed / 90),
    });
  }
}

export function spawnImpactSparks(state: AirCombatState, source: Point, kind: HitKind): void {
  const player = state.player;
  const b = Math.atan2(player.y - source.y, player.x - source.x);
  const collision = kind === "collision";
  const n = collision ? 13 : 8;
  const spread = collision ? 2.25 : 1.35;
  const back = playerRadius * 0.72;
  for (let i = 0; i < n; i += 1) {
    const direction = b + (i / Math.max(1, n - 1) - 0.5) * spread;
    const speed = (collision ? 105 : 72) + (i % 3) * 26;
    const life = 0.2 + (i % 4) * 0.055;
    state.particles.push({
      x: player.x - Math.cos(b) * back,
      y: player.y - Math.sin(b) * back,
      vx: Math.cos(direction) * speed,
      vy: Math.sin(direction) * speed,
      life,
      maximumLife: life,
      radius: collision ? 3.2 : 2.2,
      color: i % 3 === 0 ? "#fff2c4" : "#ff8a54",
      kind: i % 5 === 0 && collision ? "debris" : "spark",
      rotation: direction,
      spin: i % 2 === 1 ? 4.2 : -4.2,
    });
  }
}
