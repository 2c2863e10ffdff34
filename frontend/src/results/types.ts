export type { ResultScreenProps } from "../programs/types";
