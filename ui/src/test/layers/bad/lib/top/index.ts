import { hidden } from '../mid/hidden';

export const top = hidden;
