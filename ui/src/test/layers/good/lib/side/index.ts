import { mid } from '../mid';

export const side = mid;
