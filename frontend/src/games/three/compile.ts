import type { Camera, Material, Object3D, Scene } from "three";

/** What `compileInBackground` needs of a renderer: three's WebGL renderer has it all. */
export interface CompilingRenderer {
  compileAsync(scene: Object3D, camera: Camera, targetScene?: Scene | null): Promise<unknown>;
  compile?(scene: Object3D, camera: Camera, targetScene?: Scene | null): Set<Material>;
  properties?: { get(object: object): unknown };
  extensions?: { get(name: string): unknown };
}

/**
 * Compiles the shaders of `scene` and resolves once every material's program
 * is ready, like three's `compileAsync`, but also when a material or the
 * renderer is disposed meanwhile (a screen left while its shaders compile):
 * three's own poll then reads a program that is gone and throws from a
 * timer, outside any promise. Renderers without the pieces (test stand-ins)
 * use their own `compileAsync`.
 */
export function compileInBackground(
  renderer: CompilingRenderer,
  scene: Object3D,
  camera: Camera,
  targetScene: Scene | null = null,
): Promise<void> {
  const { compile, properties, extensions } = renderer;
  if (!compile || !properties || !extensions) return renderer.compileAsync(scene, camera, targetScene).then(() => undefined);
  let pending: Set<Material>;
  try {
    pending = compile.call(renderer, scene, camera, targetScene);
  } catch (error) {
    return Promise.reject(error);
  }
  const parallel = extensions.get("KHR_parallel_shader_compile") !== null;
  return new Promise((resolve) => {
    const check = () => {
      for (const material of pending) {
        const program = (properties.get(material) as { currentProgram?: { isReady(): boolean } }).currentProgram;
        if (!program || program.isReady()) pending.delete(material);
      }
      if (pending.size === 0) resolve();
      else setTimeout(check, 10);
    };
    if (parallel) check();
    else setTimeout(check, 10);
  });
}
