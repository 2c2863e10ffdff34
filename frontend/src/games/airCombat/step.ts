// Air combat: one simulation step. The aircraft turns toward the reticle and
// flies at a throttle-dependent speed, the camera follows, enemies spawn on
// the threat schedule (around the player, ahead of a held course, a boss on
// its timetable), enemies chase, circle, weave, fire and ram, the player's
// weapons fire on their own, projectiles home and hit through a spatial hash,
// drops are pulled in and collected, particles fade, the lists are capped and
// the game ends when the hull reaches zero. The step never reads a clock.
import {
  applyPowerUp,
  damageEnemy,
  damagePlayer,
  makeProjectile,
  showCombatMessage,
  spawnEnemy,
  spawnExplosion,
  messages,
  type AirCombatEnemy,
  type AirCombatState,
} from "./combat";
import {
  approachAngle,
  clamp,
  enemyCap,
  enemyHashCell,
  headingOf,
  laserDamagePerSecond,
  laserLength,
  laserRay,
  pickEnemyType,
  playerRadius,
  randomBetween,
  spawnBearing,
  spawnIntervalSeconds,
  sustainedTravelMs,
  threatFactor,
  throttleFromCursor,
  updateSustainedHeading,
  worldToScreen,
  type Point,
} from "./rules";

const TAU = Math.PI * 2;
export const projectileCap = 650;
export const enemyListCap = 120;
export const deathPresentationMs = 720;

export type EnemyHash = Map<string, AirCombatEnemy[]>;

const cellKey = (cx: number, cy: number) => `${cx},${cy}`;

export function buildEnemyHash(enemies: readonly AirCombatEnemy[]): EnemyHash {
  const hash: EnemyHash = new Map();
  for (const enemy of enemies) {
    if (enemy.dead) continue;
    const key = cellKey(Math.floor(enemy.x / enemyHashCell), Math.floor(enemy.y / enemyHashCell));
    const cell = hash.get(key);
    if (cell) cell.push(enemy);
    else hash.set(key, [enemy]);
  }
  return hash;
}

/** Visits the enemies of the cells the radius box touches; the visitor returns true to stop. */
export function visitEnemiesNear(hash: EnemyHash, point: Point, radius: number, visitor: (enemy: AirCombatEnemy) => boolean | void): void {
  const x0 = Math.floor((point.x - radius) / enemyHashCell);
  const x1 = Math.floor((point.x + radius) / enemyHashCell);
  const y0 = Math.floor((point.y - radius) / enemyHashCell);
  const y1 = Math.floor((point.y + radius) / enemyHashCell);
  for (let cx = x0; cx <= x1; cx += 1) {
    for (let cy = y0; cy <= y1; cy += 1) {
      const cell = hash.get(cellKey(cx, cy));
      if (!cell) continue;
      for (const enemy of cell) if (visitor(enemy) === true) return;
    }
  }
}

export function nearestEnemyInHash(hash: EnemyHash, point: Point, radius: number): AirCombatEnemy | undefined {
  let best: AirCombatEnemy | undefined;
  let bestD = radius * radius;
  visitEnemiesNear(hash, point, radius, (enemy) => {
    if (enemy.dead) return;
    const d = (enemy.x - point.x) ** 2 + (enemy.y - point.y) ** 2;
    if (d < bestD) {
      bestD = d;
      best = enemy;
    }
  });
  return best;
}

export function nearestEnemy(state: AirCombatState, point: Point, maximumDistance = Infinity): AirCombatEnemy | undefined {
  let best: AirCombatEnemy | undefined;
  let bestD = maximumDistance;
  for (const enemy of state.enemies) {
    if (enemy.dead) continue;
    const d = Math.hypot(enemy.x - point.x, enemy.y - point.y);
    if (d < bestD) {
      bestD = d;
      best = enemy;
    }
  }
  return best;
}

export function hasEnemyAhead(state: AirCombatState, heading: number, range: number): boolean {
  const hx = Math.cos(heading);
  const hy = Math.sin(heading);
  const limit = Math.cos(0.24 * Math.PI);
  return state.enemies.some((enemy) => {
    if (enemy.dead) return false;
    const ox = enemy.x - state.player.x;
    const oy = enemy.y - state.player.y;
    const d = Math.hypot(ox, oy);
    return d > 0 && d <= range && (ox * hx + oy * hy) / d >= limit;
  });
}

export function cullEnemyBehind(state: AirCombatState, heading: number, minimumDistance: number): void {
  const hx = Math.cos(heading);
  const hy = Math.sin(heading);
  let farthest = -1;
  let farthestD = minimumDistance;
  state.enemies.forEach((enemy, i) => {
    if (enemy.dead || enemy.type === "boss") return;
    const ox = enemy.x - state.player.x;
    const oy = enemy.y - state.player.y;
    if (ox * hx + oy * hy >= 0) return;
    const d = Math.hypot(ox, oy);
    if (d > farthestD) {
      farthestD = d;
      farthest = i;
    }
  });
  if (farthest >= 0) state.enemies.splice(farthest, 1);
}

function eliteDraw(state: AirCombatState): boolean {
  const now = state.elapsedMs;
  const chance = Math.min(0.3, 0.055 + now / 520000);
  return now > 26000 && state.random() < chance;
}

export function spawnForwardEnemy(state: AirCombatState, width: number, height: number, cap: number): void {
  const now = state.elapsedMs;
  if (state.enemies.length >= cap) cullEnemyBehind(state, state.travelHeading, 0.72 * Math.max(width, height));
  const type = pickEnemyType(now, state.random);
  const elite = eliteDraw(state);
  const bearing = state.travelHeading + randomBetween(-0.14 * Math.PI, 0.14 * Math.PI, state.random);
  spawnEnemy(state, type, width, height, elite, bearing);
  state.spawnSequence += 1;
  state.lastSpawnAt = now;
  state.lastForwardSpawnAt = now;
}

export function firePulseCannon(state: AirCombatState): void {
  const now = state.elapsedMs;
  const w = state.weapons;
  const interval = (now < w.rapidUntil ? 78 : 176) * (now < state.player.disruptedUntil ? 1.55 : 1);
  if (now - state.lastShotAt < interval) return;
  state.lastShotAt = now;
  state.audioEvents.push("shot");
  const n = 1 + 2 * w.spread;
  const half = w.spread >= 1 ? 0.13 + 0.075 * w.spread : 0;
  for (let i = 0; i < n; i += 1) {
    const angle = n === 1 ? state.player.angle : state.player.angle + (i / (n - 1) - 0.5) * 2 * half;
    state.bullets.push(
      makeProjectile({
        x: state.player.x,
        y: state.player.y,
        angle,
        speed: 610,
        damage: 13,
        radius: 3.2,
        life: 1.75,
        pierce: w.pierce,
        homing: w.homing,
        color: "#8cecff",
      }),
    );
  }
  state.shotsFired += n;
}

export function fireRingBarrage(state: AirCombatState): void {
  const level = state.weapons.ring;
  if (level <= 0) return;
  const now = state.elapsedMs;
  if (now - state.lastRingAt < 2500 - 380 * level) return;
  const n = 10 + 4 * level;
  for (let i = 0; i < n; i += 1) {
    state.bullets.push(
      makeProjectile({
        x: state.player.x,
        y: state.player.y,
        angle: (i / n) * TAU,
        speed: 430,
        damage: 10,
        radius: 3,
        life: 1.35,
        pierce: Math.max(0, level - 2),
        color: "#9cf7d5",
      }),
    );
  }
  state.lastRingAt = now;
  state.shotsFired += n;
}

export function dronePosition(state: AirCombatState, i: number, n: number): Point {
  const bearing = state.elapsedMs / 850 + (i / n) * TAU;
  return { x: state.player.x + Math.cos(bearing) * 52, y: state.player.y + Math.sin(bearing) * 52 };
}

export function fireDrones(state: AirCombatState): void {
  const n = state.weapons.drones;
  if (n <= 0) return;
  const now = state.elapsedMs;
  if (now - state.lastDroneShotAt < 480) return;
  const target = nearestEnemy(state, state.player, 620);
  if (!target) return;
  state.lastDroneShotAt = now;
  for (let i = 0; i < n; i += 1) {
    const drone = dronePosition(state, i, n);
    state.bullets.push(
      makeProjectile({
        x: drone.x,
        y: drone.y,
        angle: headingOf(target.x - drone.x, target.y - drone.y),
        speed: 540,
        damage: 9,
        radius: 2.7,
        life: 1.5,
        homing: 2,
        color: "#ffd873",
      }),
    );
    state.shotsFired += 1;
  }
}

export function fireLaser(state: AirCombatState, dt: number, width: number, height: number): void {
  if (!(state.elapsedMs < state.weapons.laserUntil)) return;
  const player = state.player;
  const dx = Math.cos(player.angle - Math.PI / 2);
  const dy = Math.sin(player.angle - Math.PI / 2);
  const length = laserLength(width, height);
  for (let i = 0; i < state.enemies.length; i += 1) {
    const enemy = state.enemies[i]!;
    if (enemy.dead) continue;
    const p = laserRay({
      offsetX: enemy.x - player.x,
      offsetY: enemy.y - player.y,
      directionX: dx,
      directionY: dy,
      maximumDistance: length,
      targetRadius: 0.52 * enemy.size + 13,
    });
    if (p === undefined) continue;
    const point = { x: player.x + dx * p, y: player.y + dy * p };
    damageEnemy(state, enemy, laserDamagePerSecond * dt, point);
    state.shotsHit += 1;
    if (state.random() < 22 * dt) {
      const life = randomBetween(0.12, 0.3, state.random);
      state.particles.push({
        x: point.x,
        y: point.y,
        vx: randomBetween(-55, 55, state.random),
        vy: randomBetween(-55, 55, state.random),
        life,
        maximumLife: life,
        radius: randomBetween(1.8, 4.2, state.random),
        color: "#9ff8ff",
        rotation: 0,
        spin: 0,
      });
    }
  }
}

export function fireEnemyProjectile(
  state: AirCombatState,
  enemy: AirCombatEnemy,
  angle: number,
  speed = 230,
  radius = 5,
  damage = 10,
  color = "#ff765f",
): void {
  state.bullets.push(makeProjectile({ x: enemy.x, y: enemy.y, angle, speed, damage, radius, life: 5.5, hostile: true, color }));
}

export function advanceEnemies(state: AirCombatState, dt: number): void {
  const now = state.elapsedMs;
  const c = threatFactor(now);
  const slow = now < state.weapons.slowUntil ? 0.48 : 1;
  const player = state.player;
  for (const enemy of state.enemies) {
    if (enemy.dead) continue;
    const ox = player.x - enemy.x;
    const oy = player.y - enemy.y;
    const d = Math.max(1, Math.hypot(ox, oy));
    const f = headingOf(ox, oy);
    const rate = enemy.type === "shield" ? 1.35 : enemy.type === "boss" ? 0.8 : 2.6;
    enemy.angle = approachAngle(enemy.angle, f, dt * rate);
    const ux = ox / d;
    const uy = oy / d;
    let mx = ux;
    let my = uy;
    const speed = enemy.speed * (1 + Math.min(0.65, (c - 1) * 0.08));
    if (enemy.type === "turret" || enemy.type === "boss") {
      const r = enemy.type === "turret" ? 440 : 390;
      const a = d > r + 60 ? 1 : d < r - 50 ? -0.72 : 0;
      const b = Math.sin(now / 1800 + enemy.phase) * 0.42;
      mx = ux * a - uy * b;
      my = uy * a + ux * b;
    } else if (enemy.type === "splitter") {
      const w = Math.sin(now / 360 + enemy.phase) * 0.6;
      mx = ux - uy * w;
      my = uy + ux * w;
    }
    enemy.x += mx * speed * dt * slow;
    enemy.y += my * speed * dt * slow;
    if (enemy.type === "turret" && now >= enemy.nextShotAt) {
      fireEnemyProjectile(state, enemy, f, 220 + 12 * c, 5, 10 + 1.2 * c, "#ff765f");
      enemy.nextShotAt = now + Math.max(650, 1750 / Math.pow(c, 0.35));
    }
    if (enemy.type === "boss") {
      const h = enemy.health / enemy.maxHealth;
      if (now >= enemy.nextShotAt) {
        const n = h < 0.34 ? 5 : h < 0.67 ? 3 : 1;
        for (let i = 0; i < n; i += 1) {
          const angle = n === 1 ? f : f + (i / (n - 1) - 0.5) * 0.52;
          fireEnemyProjectile(state, enemy, angle, 245, 6, 12, "#ff4c51");
        }
        enemy.nextShotAt = now + Math.max(360, 820 / Math.pow(c, 0.22));
      }
      if (now >= enemy.nextBurstAt) {
        const n = h < 0.5 ? 20 : 14;
        for (let i = 0; i < n; i += 1) fireEnemyProjectile(state, enemy, (i / n) * TAU + now / 1800, 178, 5, 9, "#ff9a55");
        enemy.nextBurstAt = now + (h < 0.5 ? 2200 : 3100);
      }
    }
    if (d < playerRadius + 0.32 * enemy.size) {
      damagePlayer(state, enemy.contactDamage, enemy, "collision");
      if (enemy.type !== "boss" && enemy.type !== "shield") {
        enemy.dead = true;
        spawnExplosion(state, enemy.x, enemy.y, 0.7 * enemy.size);
      }
    }
  }
}

export function advanceProjectiles(state: AirCombatState, dt: number): void {
  const now = state.elapsedMs;
  const hash = buildEnemyHash(state.enemies);
  const slowed = now < state.weapons.slowUntil;
  const player = state.player;
  for (const shot of state.bullets) {
    if (!shot.hostile && shot.homing > 0) {
      const target = nearestEnemyInHash(hash, shot, 430 + 75 * shot.homing);
      if (target) {
        const s = Math.hypot(shot.vx, shot.vy);
        const dist = Math.max(1, Math.hypot(target.x - shot.x, target.y - shot.y));
        const k = clamp(dt * (2.7 + 1.2 * shot.homing), 0, 0.42);
        shot.vx += (((target.x - shot.x) / dist) * s - shot.vx) * k;
        shot.vy += (((target.y - shot.y) / dist) * s - shot.vy) * k;
      }
    }
    const factor = shot.hostile && slowed ? 0.48 : 1;
    shot.x += shot.vx * dt * factor;
    shot.y += shot.vy * dt * factor;
    shot.life -= dt * factor;
  }
  for (const shot of state.bullets) {
    if (!(shot.life > 0)) continue;
    if (shot.hostile) {
      const reach = playerRadius + shot.radius;
      if ((shot.x - player.x) ** 2 + (shot.y - player.y) ** 2 <= reach * reach) {
        shot.life = 0;
        damagePlayer(state, shot.damage, shot, "projectile");
      }
      continue;
    }
    visitEnemiesNear(hash, shot, 100, (enemy) => {
      if (enemy.dead) return false;
      const reach = 0.34 * enemy.size + shot.radius;
      if ((enemy.x - shot.x) ** 2 + (enemy.y - shot.y) ** 2 > reach * reach) return false;
      damageEnemy(state, enemy, shot.damage, shot);
      state.shotsHit += 1;
      if (shot.pierce > 0) shot.pierce -= 1;
      else shot.life = 0;
      return true;
    });
  }
  const live = state.bullets.filter((shot) => shot.life > 0);
  state.bullets = live.length > projectileCap ? live.slice(live.length - projectileCap) : live;
}

export function advanceDrops(state: AirCombatState, dt: number): void {
  const now = state.elapsedMs;
  const player = state.player;
  const magnet = now < state.weapons.magnetUntil;
  for (const drop of state.drops) {
    drop.pickupDelay = Math.max(0, drop.pickupDelay - dt);
    const d = Math.max(1, Math.hypot(player.x - drop.x, player.y - drop.y));
    if (magnet && drop.pickupDelay <= 0 && d < 275) {
      const pull = clamp((275 - d) * 2.5, 80, 460) * dt;
      drop.x += ((player.x - drop.x) / d) * pull;
      drop.y += ((player.y - drop.y) / d) * pull;
    }
    drop.life -= dt;
    drop.phase += 2.4 * dt;
    if (drop.pickupDelay <= 0 && d < 59) {
      drop.life = 0;
      applyPowerUp(state, drop.type);
    }
  }
  state.drops = state.drops.filter((drop) => drop.life > 0);
}

export function particleCap(state: AirCombatState): number {
  const projectiles = state.bullets.length;
  const enemies = state.enemies.length;
  if (projectiles > 380 || enemies > 78) return 180;
  if (projectiles > 250 || enemies > 52) return 270;
  return 420;
}

export function advanceParticles(state: AirCombatState, dt: number): void {
  const keep = Math.pow(0.08, dt);
  for (const p of state.particles) {
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.vx *= keep;
    p.vy *= keep;
    p.life -= dt;
  }
  const live = state.particles.filter((p) => p.life > 0);
  const cap = particleCap(state);
  state.particles = live.length > cap ? live.slice(live.length - cap) : live;
}

export function stepAirCombat(
  state: AirCombatState,
  dt: number,
  width: number,
  height: number,
  cursor: Point,
  maximumSpeed: number,
  onDeathPresented: () => void,
): void {
  if (state.finished) {
    advanceParticles(state, dt);
    state.deathPresentationMs -= dt * 1000;
    if (state.deathPresentationMs <= 0) onDeathPresented();
    return;
  }
  state.elapsedMs += dt * 1000;
  const now = state.elapsedMs;
  if (now > state.comboUntil) state.combo = 0;
  if (now > state.messageUntil) state.message = "";

  const player = state.player;
  const screen = worldToScreen(player, state.camera, width, height);
  const dx = cursor.x - screen.x;
  const dy = cursor.y - screen.y;
  const u = Math.hypot(dx, dy);

  state.throttle = throttleFromCursor({
    horizontalDistance: cursor.x - width / 2,
    verticalDistance: cursor.y - height / 2,
    horizontalMaximum: 0.42 * width,
    verticalMaximum: 0.42 * height,
  });

  const course = updateSustainedHeading({
    currentHeading: state.travelHeading,
    nextHeading: u > 0.5 ? Math.atan2(dy, dx) : state.travelHeading,
    sustainedMs: state.sustainedTravelMs,
    deltaMs: dt * 1000,
    throttle: state.throttle,
  });
  state.travelHeading = course.heading;
  state.sustainedTravelMs = course.sustainedMs;

  if (u > 0.5) player.angle = approachAngle(player.angle, headingOf(dx, dy), dt * 7.2);
  const hull = player.health <= 25 ? 0.76 : player.health <= 50 ? 0.88 : 1;
  const disruption = now < player.disruptedUntil ? 0.7 : 1;
  const speed = maximumSpeed * state.throttle * hull * disruption;
  if (u > 0.5) {
    player.x += (dx / u) * speed * dt;
    player.y += (dy / u) * speed * dt;
  }

  const k = 1 - Math.exp(-7 * dt);
  state.camera.x += (player.x - state.camera.x) * k;
  state.camera.y += (player.y - state.camera.y) * k;

  const interval = spawnIntervalSeconds(now) * 1000;
  const cap = enemyCap(now);
  if (now - state.lastSpawnAt >= interval && state.enemies.length < cap) {
    state.lastSpawnAt = now;
    const b = spawnBearing({
      movementHeading: state.travelHeading,
      sustainedHeadingMs: state.sustainedTravelMs,
      spawnSequence: state.spawnSequence,
      random: state.random,
    });
    const type = pickEnemyType(now, state.random);
    spawnEnemy(state, type, width, height, eliteDraw(state), b.bearing);
    state.spawnSequence += 1;
    if (b.directional) state.lastForwardSpawnAt = now;
  }

  if (
    state.sustainedTravelMs >= sustainedTravelMs &&
    now - state.lastForwardSpawnAt >= Math.max(2200, 1.35 * interval) &&
    !hasEnemyAhead(state, state.travelHeading, 1.4 * Math.max(width, height))
  ) {
    spawnForwardEnemy(state, width, height, cap);
  }

  if (now >= state.nextBossAt && !state.enemies.some((e) => e.type === "boss" && !e.dead)) {
    spawnEnemy(state, "boss", width, height);
    state.nextBossAt += 90000;
    state.audioEvents.push("warning");
    showCombatMessage(state, messages.bossWarning, 3600);
  }

  if (now < state.weapons.laserUntil) fireLaser(state, dt, width, height);
  else firePulseCannon(state);
  fireRingBarrage(state);
  fireDrones(state);

  advanceEnemies(state, dt);
  advanceProjectiles(state, dt);
  advanceDrops(state, dt);
  advanceParticles(state, dt);

  const alive = state.enemies.filter((e) => !e.dead);
  state.enemies = alive.length > enemyListCap ? alive.slice(alive.length - enemyListCap) : alive;

  if (player.health <= 0 && !state.finished) {
    state.finished = true;
    state.deathPresentationMs = deathPresentationMs;
    spawnExplosion(state, player.x, player.y, 110, "#62d6ff");
    state.audioEvents.push("death");
  }
}
