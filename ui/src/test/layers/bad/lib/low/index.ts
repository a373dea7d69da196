import { top } from '../top';

export const low = () => top;
