// Where the racer's generated models are served. Pure data, shared by the
// game and the media generator. Names carry a hash of the model's version,
// so a changed model never meets a cached copy.
import { fnv1aHex } from "../../math";
import type { MotorcycleId, TrafficType } from "./catalogue";

/** Bumped whenever the generated models change. */
export const racerModelVersion = 1;
const hashed = (name: string) => `/assets/${name}-${fnv1aHex(`${name}:${racerModelVersion}`)}.glb`;

export const motorcycleModelUrls: Readonly<Record<MotorcycleId, string>> = Object.freeze({
  roadRacer: hashed("motorcycle-adventure-road"),
  supersport: "/traffic-racer/models/motorcycles/supersport/model.gltf",
  underbone: "/traffic-racer/models/motorcycles/underbone/model.gltf",
  streetNaked: hashed("motorcycle-street-naked"),
  retroClassic: "/traffic-racer/models/motorcycles/retro-classic/model.gltf",
  grandTourer: hashed("motorcycle-grand-tourer"),
});

export const trafficModelUrls: Readonly<Record<TrafficType, string>> = Object.freeze({
  sedan: hashed("traffic-sedan"),
  suv: hashed("traffic-suv"),
  van: hashed("traffic-van"),
  bus: hashed("city-bus"),
  truck: hashed("logistics-truck"),
});

export const roadsideModelUrls = Object.freeze({
  guardrail: "/traffic-racer/models/highway-guardrail/highway-guardrail-4m.glb",
  shrub: "/traffic-racer/models/shrub-02/shrub_02_4k.gltf",
  factoryFacade: "/valley-flight/modular-factory-facade/modular_factory_facade_2k.gltf",
});

export const riderSuitUrl = `/assets/rider-suit-${fnv1aHex(`rider-suit:${racerModelVersion}`)}.png`;

/** The carousel's preview pictures, one per motorcycle. */
export const motorcyclePreviewUrls: Readonly<Record<MotorcycleId, string>> = Object.freeze({
  roadRacer: "/traffic-racer/previews/road-racer.png",
  supersport: "/traffic-racer/previews/supersport.png",
  underbone: "/traffic-racer/previews/underbone.png",
  streetNaked: "/traffic-racer/previews/street-naked.png",
  retroClassic: "/traffic-racer/previews/retro-classic.png",
  grandTourer: "/traffic-racer/previews/grand-tourer.png",
});
